// The scan of a log with many distinct zone names, and the scan cache over a
// log scanned at each size as it grows.
//   many_places [names...]      (default 40000 160000 320000)
// Prints the first-scan time per name count, then the cache entries and the
// resident size after 1,500 scans of a growing log.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logs/scanner.h"

namespace {

using Sec = std::chrono::duration<double>;

long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
  if (counts.empty()) counts = {40000, 160000, 320000};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vd-many-places";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "WoWCombatLog-010125_100000.txt").string();
  for (long n : counts) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (long i = 0; i < n; ++i)
        out << "1/2 03:04:05.678  ZONE_CHANGE," << i + 1 << ",\"Zone number " << i << "\",9\n";
    }
    auto t0 = std::chrono::steady_clock::now();
    vd::LogRead r = vd::readLogInfo(path);
    std::printf("%ld names: first scan %.3f s, %zu places kept\n", n, Sec(std::chrono::steady_clock::now() - t0).count(),
                r.info.places.size());
  }
  // A log that grows by a line of 4 KiB between scans, keyed as the list keys it.
  vd::ScanCache cache;
  const long before = rssKiB();
  const std::string line = "1/2 03:04:05.678  SPELL_DAMAGE," + std::string(4096, 'x') + "\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "1/2 03:04:05.678  ZONE_CHANGE,1,\"Zone\",9\n";
  for (int i = 0; i < 1500; ++i) {
    std::ofstream(path, std::ios::binary | std::ios::app) << line;
    auto size = std::filesystem::file_size(path);
    vd::scanLogInfo(path, "WoWCombatLog-010125_100000.txt|" + std::to_string(size) + ":1", cache);
  }
  std::printf("1500 scans of a growing log: %zu cache entries, resident %+ld KiB\n", cache.size(), rssKiB() - before);
  std::filesystem::remove_all(dir);
  return 0;
}
