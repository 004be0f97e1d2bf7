// The log list as the page asks for it every 20 s: a Logs folder of 300 logs
// whose scans are cached, a third of them covered by the addon's sessions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "logs/gamedir.h"
#include "logs/loglist.h"
#include "logs/scanner.h"
#include "savedvars/files.h"
#include "tools/gen_combatlog/combatlog_gen.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLogs = 300;  // the first benchmarks' folder; the scan command also runs on 3,000
constexpr std::int64_t kFirst = 1700000000;  // the first log's start
constexpr std::int64_t kGap = 86400;         // one log a day

void setMtime(const std::string& p, std::int64_t sec) {
  timespec t[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

std::string logName(std::int64_t start) {
  std::time_t t = static_cast<std::time_t>(start);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "WoWCombatLog-%02d%02d%02d_%02d%02d%02d.txt", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

// A game folder of `logs` logs, built once per process and size.
struct Game {
  std::string root, wow, sv;
  explicit Game(int logs) {
    char tmpl[] = "/tmp/vd-bench-logs-XXXXXX";
    root = ::mkdtemp(tmpl);
    wow = root + "/_forever_";
    fs::create_directories(wow + "/Logs");
    std::string sessions;
    // Many logs share a day when there are thousands of them.
    const std::int64_t gap = logs > kLogs ? kGap / 10 : kGap;
    const std::uint64_t bytes = logs > kLogs ? 16u << 10 : 64u << 10;
    for (int i = 0; i < logs; ++i) {
      std::int64_t start = kFirst + i * gap;
      std::string path = wow + "/Logs/" + logName(start);
      vd::gen::writeCombatLog(path, {.seed = static_cast<std::uint64_t>(i + 1), .bytes = bytes, .fillerPerEncounter = 40});
      setMtime(path, start + 3 * 3600);
      if (i % 3 == 0)
        sessions += "\t\t{ [\"startLocal\"] = " + std::to_string(start + 60) + ", [\"stopLocal\"] = " +
                    std::to_string(start + 3 * 3600) + ", [\"stop\"] = true, [\"code\"] = \"R" + std::to_string(i) +
                    "\", [\"zones\"] = { { [\"instanceType\"] = \"raid\", [\"instance\"] = \"Molten Core\" } } },\n";
    }
    std::string svDir = wow + "/WTF/Account/ACC/SavedVariables";
    fs::create_directories(svDir);
    sv = svDir + "/Valdrake.lua";
    std::FILE* f = std::fopen(sv.c_str(), "wb");
    std::string text = "ValdrakeDB = {\n\t[\"sessions\"] = {\n" + sessions + "\t},\n}\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~Game() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Game& game(int logs = kLogs) {
  static std::map<int, std::unique_ptr<Game>> games;
  auto& g = games[logs];
  if (!g) g = std::make_unique<Game>(logs);
  return *g;
}

// scanLogs alone, every scan served from the cache.
void BM_scanLogs_300_cached(benchmark::State& state) {
  auto& g = game();
  auto cfg = vd::Config::fromJson("{}");
  cfg->setWoW(g.wow);
  vd::LogListEnv env{nullptr, [](const std::string&) { return false; }};
  auto rows = vd::scanLogs(*cfg, g.wow, g.sv, env);  // fills the caches
  if (rows.size() != kLogs) state.SkipWithError("wrong number of rows");
  for (auto _ : state) benchmark::DoNotOptimize(vd::scanLogs(*cfg, g.wow, g.sv, env));
}
BENCHMARK(BM_scanLogs_300_cached)->Unit(benchmark::kMillisecond);

// What the scan command does: the newest SavedVariables file, the list, and
// the encoded answer.
void BM_scan_command_cached(benchmark::State& state) {
  auto& g = game(static_cast<int>(state.range(0)));
  auto cfg = vd::Config::fromJson("{}");
  cfg->setWoW(g.wow);
  vd::scanLogs(*cfg);
  for (auto _ : state) {
    std::string wow = cfg->WoW();
    std::string sv = vd::newestSV(wow);
    vd::OrderedJson logs = vd::OrderedJson::array();
    for (const auto& row : vd::scanLogs(*cfg, wow, sv)) logs.push_back(vd::logFileJson(row));
    benchmark::DoNotOptimize(vd::Reply(vd::OrderedJson{{"logs", std::move(logs)}, {"sv", sv}, {"wow", wow}}).encode());
  }
}
BENCHMARK(BM_scan_command_cached)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// The process listing behind wowRunning, asked at most once per list.
void BM_wowRunning(benchmark::State& state) {
  auto& g = game();
  for (auto _ : state) benchmark::DoNotOptimize(vd::wowRunning(g.wow));
}
BENCHMARK(BM_wowRunning)->Unit(benchmark::kMillisecond);

// A log read in full (uncached) from the page cache.
void BM_readLogInfo_64MiB(benchmark::State& state) {
  auto& g = game();
  std::string path = g.root + "/big.txt";
  vd::gen::writeCombatLog(path, {.seed = 9, .bytes = 64u << 20});
  vd::readLogInfo(path);
  for (auto _ : state) benchmark::DoNotOptimize(vd::readLogInfo(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_readLogInfo_64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
