#pragma once
// Shared by the SavedVariables tests: files with chosen modification times.
#include <chrono>
#include <string>

#include "savedvars/files.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace vd::test {

inline SvTime timeOf(long sec, long nsec = 0) {
  return SvTime(std::chrono::duration_cast<SvTime::duration>(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

// Writes a file, creating its folders, with the modification time `mtime`
// (seconds) unless that is 0.
void put(const std::string& path, const std::string& data, long mtime);

}  // namespace vd::test
