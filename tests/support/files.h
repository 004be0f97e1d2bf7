#pragma once
// Test files made the same way on every system: UTF-8 names reach the system
// whole (a std::filesystem::path made from a plain string would read them in
// the ANSI code page on Windows), and times go through the file-system seam.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/disk.h"
#include "tests/support/tempdir.h"

namespace vd::test {

// The smallest step between two modification times that every system keeps:
// Windows counts them in 100 ns.
inline constexpr long kTimeStepNs = 100;

// True where paths have drive letters and '\' separators.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// p with the system's own separators: '\\' in place of '/' on Windows, as the
// program's paths (and the folder picker's answers) have them there.
inline std::string native(std::string p) {
  if (kWindows) std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Makes a folder with its parents; returns p.
inline std::string mkdirs(const std::string& p) {
  std::filesystem::create_directories(fsPath(p));
  return p;
}

// Writes `data` to p, making the parent folders; returns p.
inline std::string put(const std::string& p, const std::string& data = "") {
  std::filesystem::create_directories(fsPath(p).parent_path());
  spit(p, data);
  return p;
}

// Sets both times of p to `sec` seconds and `nsec` nanoseconds after the epoch.
inline void setMtime(const std::string& p, std::int64_t sec, long nsec = 0) {
  auto t = std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
  (void)disk::setTimes(p, t, t);
}

}  // namespace vd::test
