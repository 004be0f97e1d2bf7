#pragma once
// Small file-system helpers for the logs tests.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

namespace vd::test {

inline std::string mkdirs(const std::string& p) {
  std::filesystem::create_directories(p);
  return p;
}

// Writes `data` to p, creating the parent folders.
inline std::string put(const std::string& p, const std::string& data = "") {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  spit(p, data);
  return p;
}

inline void setMtime(const std::string& p, std::int64_t sec, long nsec = 0) {
  timespec t[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

}  // namespace vd::test
