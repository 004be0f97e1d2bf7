// The log upload's work, each beside a reference from the same run:
//  - the gzip stream alone into a sink that costs nothing, beside
//    `gzip -6 -c FILE` (throughput, compressed size, extra memory);
//  - the whole upload to the stand-in server on loopback (TLS), whose
//    decompression shares the cores, beside the same gzip figure;
//  - newPartOffset over a grown log, beside the scanner over the same file.
//   upload_bench [--size 512M] [--dir DIR] [--reps N]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "logs/scanner.h"
#include "server/log_upload.h"
#include "server/parallel_gzip.h"
#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace {

using namespace vd::bench;

// CPU seconds (user + system) of this process, or of its waited-for children.
double cpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// `gzip -6 -c log`: seconds and compressed bytes.
std::pair<double, std::uint64_t> gzipReference(const std::string& log) {
  auto t0 = Clock::now();
  std::FILE* p = ::popen(("gzip -6 -c '" + log + "'").c_str(), "r");
  if (!p) return {0, 0};
  std::vector<char> buf(1 << 20);
  std::uint64_t out = 0;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out += n;
  if (::pclose(p) != 0) return {0, 0};
  return {seconds(t0, Clock::now()), out};
}

// The product's gzip stream over the log, read 32 KiB at a time as the
// upload reads it, drained into nothing: seconds and compressed bytes.
std::pair<double, std::uint64_t> gzipOurs(const std::string& log) {
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0};
  auto t0 = Clock::now();
  std::uint64_t out = 0;
  {
    vd::ParallelGzip gz([fd](char* b, std::size_t cap) -> vd::Result<std::size_t> {
      ssize_t n = ::read(fd, b, std::min<std::size_t>(cap, 32 << 10));
      if (n < 0) return vd::fail("read");
      return static_cast<std::size_t>(n);
    });
    std::vector<char> buf(64 << 10);  // the size a transfer asks for at most
    for (;;) {
      auto got = gz.read(buf.data(), buf.size());
      if (!got || *got == 0) break;
      out += *got;
    }
  }
  double s = seconds(t0, Clock::now());
  ::close(fd);
  return {s, out};
}

// Where the last "COMBAT_LOG_VERSION" line of the file ends.
std::int64_t afterLastHeader(const std::string& log) {
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  auto n = static_cast<std::size_t>(st.st_size);
  void* m = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return -1;
  const char* b = static_cast<const char*>(m);
  const char* last = nullptr;
  for (const char* at = b; (at = static_cast<const char*>(::memmem(at, n - static_cast<std::size_t>(at - b),
                                                                   "COMBAT_LOG_VERSION", 18)));
       ++at)
    last = at;
  std::int64_t end = -1;
  if (last) {
    auto* nl = static_cast<const char*>(std::memchr(last, '\n', n - static_cast<std::size_t>(last - b)));
    if (nl) end = nl + 1 - b;
  }
  ::munmap(m, n);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  std::string size = "512M", dir;
  int reps = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size") size = argv[i + 1];
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
  }
  vd::test::TempDir tmp;
  if (dir.empty()) dir = tmp.path();
  setenv("VALDRAKE_DATA_DIR", tmp.path().c_str(), 1);
  std::string log = dir + "/WoWCombatLog-121626_200000.txt";
  if (!std::filesystem::exists(log)) {
    auto r = vd::test::runProgram(vd::test::binPath("gen-combatlog"), {log, "--size", size}, "", {}, 3600);
    if (r.status != 0) {
      std::fprintf(stderr, "gen-combatlog failed: %s\n", r.err.c_str());
      return 1;
    }
  }
  const auto bytes = static_cast<double>(std::filesystem::file_size(log));
  const double mib = bytes / (1 << 20);

  // Warm the page cache, as a freshly written log is.
  (void)std::system(("cat '" + log + "' > /dev/null").c_str());

  // The gzip stream alone, interleaved with gzip runs.
  // CPU time tells what the stream costs whatever else the machine runs:
  // with two free cores its throughput comes near 2 x gzip's CPU / its own.
  std::vector<double> tGzip, tOurs, cGzip, cOurs;
  std::uint64_t zGzip = 0, zOurs = 0;
  long rss = statusKiB("VmRSS");
  resetPeak();
  for (int r = 0; r < reps; ++r) {
    double c0 = cpuSeconds(RUSAGE_CHILDREN);
    auto [gs, gz] = gzipReference(log);
    double c1 = cpuSeconds(RUSAGE_SELF);
    auto [os, oz] = gzipOurs(log);
    cGzip.push_back(cpuSeconds(RUSAGE_CHILDREN) - c0);
    cOurs.push_back(cpuSeconds(RUSAGE_SELF) - c1);
    if (gs <= 0 || os <= 0 || oz == 0) {
      std::fprintf(stderr, "gzip run failed\n");
      return 1;
    }
    tGzip.push_back(gs);
    tOurs.push_back(os);
    zGzip = gz;
    zOurs = oz;
  }
  long gzipPeak = statusKiB("VmHWM") - rss;
  std::printf("log: %.0f MiB\n", mib);
  std::printf("gzip -6 -c            : best %7.2f s  %7.1f MiB/s  %llu bytes\n", best(tGzip), mib / best(tGzip),
              static_cast<unsigned long long>(zGzip));
  std::printf("gzip stream (no sink) : best %7.2f s  %7.1f MiB/s  %llu bytes (%+.2f %%)\n", best(tOurs),
              mib / best(tOurs), static_cast<unsigned long long>(zOurs),
              100.0 * (static_cast<double>(zOurs) / static_cast<double>(zGzip) - 1));
  std::printf("CPU time              : gzip %.2f s, gzip stream %.2f s (all threads)\n", best(cGzip), best(cOurs));
  row(fmt("upload gzip stream, %.0f MiB", mib),
      fmt("%.0f MiB/s, size %+.2f %%, CPU %.2f s", mib / best(tOurs),
          100.0 * (static_cast<double>(zOurs) / static_cast<double>(zGzip) - 1), best(cOurs)),
      fmt("gzip -6 %.0f MiB/s, CPU %.2f s", mib / best(tGzip), best(cGzip)),
      fmt("%.2fx (CPU %.2f)", best(tGzip) / best(tOurs), best(cGzip) / best(cOurs)),
      fmt("+%.1f MiB", static_cast<double>(gzipPeak) / 1024));

  // The whole upload to the stand-in server.
  vd::test::StandinOptions o;
  o.seedJson = R"({"accounts": [{"user": "Bench", "password": "x", "keys": ["benchkey"]}]})";
  vd::test::Standin server(o);
  setenv("CURL_CA_BUNDLE", server.caFile().c_str(), 1);
  auto cfg = vd::Config::loadCfg();
  cfg->setServer(server.origin());
  cfg->setKey("benchkey");

  rss = statusKiB("VmRSS");
  resetPeak();
  auto u0 = Clock::now();
  vd::Error e = vd::uploadLog(*cfg, log, "", nullptr);
  double uploadS = seconds(u0, Clock::now());
  long uploadPeak = statusKiB("VmHWM") - rss;
  if (e) {
    std::fprintf(stderr, "upload failed: %s\n", e.text().c_str());
    return 1;
  }
  std::printf("uploadLog (TLS, loopback): %7.2f s  %7.1f MiB/s  (ratio to gzip %.2f)\n", uploadS, mib / uploadS,
              best(tGzip) / uploadS);
  row(fmt("upload to the stand-in (TLS, loopback), %.0f MiB", mib), fmt("%.0f MiB/s", mib / uploadS),
      fmt("gzip -6 %.0f MiB/s", mib / best(tGzip)), fmt("%.2fx", best(tGzip) / uploadS),
      fmt("+%.1f MiB", static_cast<double>(uploadPeak) / 1024));

  // The log grows by one logging run after an upload that ended just after
  // its last header line, so the search reads nearly all of the last run.
  std::string name = std::filesystem::path(log).filename().string();
  std::int64_t from = afterLastHeader(log);
  if (from <= 0) from = static_cast<std::int64_t>(bytes);
  cfg->markUploaded(name, std::to_string(from) + ":1");
  std::int64_t header = static_cast<std::int64_t>(bytes);
  {
    std::ofstream f(log, std::ios::app | std::ios::binary);
    f << "12/16 23:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n";
    for (int i = 0; i < 1000; ++i) f << "12/16 23:00:01.000  SPELL_CAST_SUCCESS,Player-1,\"Kira\",0x511,0x0\n";
  }
  auto grown = static_cast<std::int64_t>(std::filesystem::file_size(log));
  (void)std::system(("cat '" + log + "' > /dev/null").c_str());
  std::vector<double> tPart, tScan;
  std::int64_t off = 0;
  rss = statusKiB("VmRSS");
  resetPeak();
  for (int r = 0; r < 3; ++r) {
    auto n0 = Clock::now();
    off = vd::newPartOffset(*cfg, log, grown).value_or(-2);
    auto n1 = Clock::now();
    vd::LogRead scan = vd::readLogInfo(log);
    auto n2 = Clock::now();
    tPart.push_back(seconds(n0, n1));
    tScan.push_back(seconds(n1, n2));
    (void)scan;
  }
  long partPeak = statusKiB("VmHWM") - rss;
  double partGiB = static_cast<double>(header - from) / (1 << 30), scanGiB = static_cast<double>(grown) / (1 << 30);
  std::printf("newPartOffset on the grown log: offset %lld (expected %lld) of %lld, %.2f GiB read, %.3f s\n",
              static_cast<long long>(off), static_cast<long long>(header), static_cast<long long>(grown), partGiB,
              best(tPart));
  if (off != header) std::printf("MISMATCH: newPartOffset gave %lld\n", static_cast<long long>(off));
  row(fmt("new-part search, %.2f GiB read", partGiB), fmt("%.2f GiB/s", partGiB / best(tPart)),
      fmt("log scan %.2f GiB/s", scanGiB / best(tScan)), fmt("%.2fx", (partGiB / best(tPart)) / (scanGiB / best(tScan))),
      fmt("+%.1f MiB", static_cast<double>(partPeak) / 1024));
  return 0;
}
