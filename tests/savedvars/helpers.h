#pragma once
// Shared by the SavedVariables tests: files with chosen modification times.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "savedvars/files.h"
#include "tests/support/tempdir.h"

namespace vd::test {

// Sets both times of a file to `sec` seconds and `nsec` nanoseconds.
inline void setMtime(const std::string& path, long sec, long nsec = 0) {
  timespec t[2] = {{sec, nsec}, {sec, nsec}};
  utimensat(AT_FDCWD, path.c_str(), t, 0);
}

inline SvTime timeOf(long sec, long nsec = 0) {
  return SvTime(std::chrono::duration_cast<SvTime::duration>(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

// Writes a file, creating its folders.
void put(const std::string& path, const std::string& data, long mtime = 0);

}  // namespace vd::test
