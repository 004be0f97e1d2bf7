#pragma once
// Small helpers shared by the benchmark programs: peak memory of this
// process, and the one-line rows that bench/run.sh gathers into its table.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vd::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
inline long statusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line, want = std::string(field) + ":";
  while (std::getline(f, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return -1;
}

// Resets the peak resident size to the present one, so that VmHWM afterwards
// tells what the work in between needed.
inline void resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

inline double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// "ROW\twork\tours\treference\tratio\tmemory": one line of the summary table.
inline void row(const std::string& work, const std::string& ours, const std::string& ref, const std::string& ratio,
                const std::string& mem) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", work.c_str(), ours.c_str(), ref.c_str(), ratio.c_str(), mem.c_str());
  std::fflush(stdout);
}

inline std::string fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

}  // namespace vd::bench
