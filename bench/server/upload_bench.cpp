// Upload of a large synthetic combat log to the stand-in server on loopback
// (TLS), side by side with `gzip -6 -c FILE > /dev/null` on the same file,
// with the process's peak memory; then newPartOffset on the log grown by one
// logging run.
//   upload_bench [--size 1G] [--dir DIR]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/log_upload.h"
#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long peakKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string size = "1G", dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size") size = argv[i + 1];
    if (a == "--dir") dir = argv[i + 1];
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

  auto g0 = Clock::now();
  if (std::system(("gzip -6 -c '" + log + "' > /dev/null").c_str()) != 0) return 1;
  double gzipS = seconds(g0, Clock::now());

  vd::test::StandinOptions o;
  o.seedJson = R"({"accounts": [{"user": "Bench", "password": "x", "keys": ["benchkey"]}]})";
  vd::test::Standin server(o);
  setenv("CURL_CA_BUNDLE", server.caFile().c_str(), 1);
  auto cfg = vd::Config::loadCfg();
  cfg->setServer(server.origin());
  cfg->setKey("benchkey");

  long before = peakKiB();
  auto u0 = Clock::now();
  vd::Error e = vd::uploadLog(*cfg, log, "", nullptr);
  double uploadS = seconds(u0, Clock::now());
  long after = peakKiB();
  if (e) {
    std::fprintf(stderr, "upload failed: %s\n", e.text().c_str());
    return 1;
  }

  std::printf("log: %.0f MiB\n", mib);
  std::printf("gzip -6 -c > /dev/null : %7.2f s  %7.1f MiB/s\n", gzipS, mib / gzipS);
  std::printf("uploadLog (TLS, loopback): %7.2f s  %7.1f MiB/s  (ratio to gzip %.2f)\n", uploadS, mib / uploadS,
              uploadS / gzipS);
  std::printf("peak memory: %ld KiB before the upload, %ld KiB after (+%ld KiB)\n", before, after, after - before);

  // The log grows by one logging run after its upload.
  std::string name = std::filesystem::path(log).filename().string();
  cfg->markUploaded(name, std::to_string(static_cast<long long>(bytes)) + ":1");
  {
    std::ofstream f(log, std::ios::app | std::ios::binary);
    f << "12/16 23:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n";
    for (int i = 0; i < 1000; ++i) f << "12/16 23:00:01.000  SPELL_CAST_SUCCESS,Player-1,\"Kira\",0x511,0x0\n";
  }
  auto grown = static_cast<std::int64_t>(std::filesystem::file_size(log));
  auto n0 = Clock::now();
  std::int64_t off = vd::newPartOffset(*cfg, log, grown).value_or(-2);
  double partS = seconds(n0, Clock::now());
  std::printf("newPartOffset on the grown log: offset %lld of %lld, %.3f ms\n", static_cast<long long>(off),
              static_cast<long long>(grown), partS * 1000);
  return 0;
}
