#include "tests/savedvars/helpers.h"

#include <filesystem>

namespace vd::test {

void put(const std::string& path, const std::string& data, long mtime) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  spit(path, data);
  if (mtime) setMtime(path, mtime);
}

}  // namespace vd::test
