// SavedVariables speed.
//   sv_bench parse <file>   reads and parses one file once, prints the times
//                           (run.sh runs it beside lua5.4 under /usr/bin/time)
//   sv_bench cached <file> <n>
//                           loadSessions n times (run.sh counts its system
//                           calls on the file with strace)
//   sv_bench [benchmark flags]
//                           Google Benchmark: parseSV in memory, the session
//                           cache hit against a bare metadata read, stripPrivate
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "savedvars/doc.h"
#include "savedvars/files.h"
#include "savedvars/reader.h"
#include "savedvars/sessions.h"
#include "tools/gen_sv/gen_sv.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

int parseOnce(const char* path) {
  auto t0 = std::chrono::steady_clock::now();
  auto text = vd::readFile(path);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().text().c_str());
    return 1;
  }
  auto t1 = std::chrono::steady_clock::now();
  // As loadSessions reads a file: the compact tree of what the sessions
  // need, then its sessions.
  vd::SvDocParse r = vd::parseSVDoc(*text, vd::sessionsShape());
  auto t2 = std::chrono::steady_clock::now();
  auto sessions = vd::sessionsOf(r.doc.globals());
  auto t3 = std::chrono::steady_clock::now();
  std::printf("read %.1f ms, parse %.1f ms, sessions %.1f ms, %zu sessions, error %s\n", Ms(t1 - t0).count(),
              Ms(t2 - t1).count(), Ms(t3 - t2).count(), sessions.size(), r.error ? r.error.text().c_str() : "none");
  return r.error ? 1 : 0;
}

void BM_parseSV(benchmark::State& state) {
  const std::string text = vd::gen::savedVariables(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(vd::parseSV(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parseSV)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_parseSVDoc(benchmark::State& state) {
  const std::string text = vd::gen::savedVariables(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(vd::parseSVDoc(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parseSVDoc)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_stripPrivate(benchmark::State& state) {
  const std::string text = vd::gen::savedVariables(10u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(vd::stripPrivate(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_stripPrivate)->Unit(benchmark::kMillisecond);

struct CacheFile {
  std::string path;
  CacheFile() {
    char tmpl[] = "/tmp/sv-bench-XXXXXX";
    path = std::string(::mkdtemp(tmpl)) + "/Valdrake.lua";
    (void)vd::replaceFile(path, vd::gen::savedVariables(10u << 20), 0644);
  }
};
const CacheFile& cacheFile() {
  static CacheFile f;
  return f;
}

// An unchanged file: the whole cost is one stat, as the baseline shows.
void BM_loadSessionsCached(benchmark::State& state) {
  const std::string& path = cacheFile().path;
  vd::loadSessions(path);  // fills the cache
  for (auto _ : state) benchmark::DoNotOptimize(vd::loadSessions(path));
}
BENCHMARK(BM_loadSessionsCached);

void BM_statBaseline(benchmark::State& state) {
  const std::string& path = cacheFile().path;
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
  }
}
BENCHMARK(BM_statBaseline);

void BM_loadSessionsChanged(benchmark::State& state) {
  const std::string& path = cacheFile().path;
  long tick = 0;
  for (auto _ : state) {
    timespec t[2] = {{1700000000 + ++tick, 0}, {1700000000 + tick, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
    benchmark::DoNotOptimize(vd::loadSessions(path));
  }
}
BENCHMARK(BM_loadSessionsChanged)->Unit(benchmark::kMillisecond);

}  // namespace

// loadSessions n times on one file: run under strace to count what touches it.
int cachedCalls(const char* path, const char* times) {
  int n = std::atoi(times);
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) total += vd::loadSessions(path).sessions->size();
  std::printf("%d calls, %zu sessions in all\n", n, total);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "parse") == 0) return parseOnce(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "cached") == 0) return cachedCalls(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
