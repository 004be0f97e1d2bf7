/*
 * Writes a test file, then sets its modification time when one is given.
 */
#include "tests/savedvars/helpers.h"

namespace vd::test {

void put(const std::string& path, const std::string& data, long mtime) {
  put(path, data);
  if (mtime) setMtime(path, mtime);
}

}  // namespace vd::test
