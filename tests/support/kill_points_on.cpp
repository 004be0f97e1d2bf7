// The acting form of core/kill_points.h, linked into test programs only:
//   VD_KILL_AT=NAME      stop the first time the program reaches NAME
//   VD_KILL_AT=NAME#N    stop the N-th time
//   VD_TEST_<NAME>=...   what testSetting(NAME) answers
#include <atomic>
#include <cstdlib>
#include <string>

#include "core/kill_points.h"

namespace vd::testing {

void killPoint(std::string_view where) {
  static const std::string target = [] {
    const char* v = std::getenv("VD_KILL_AT");
    return std::string(v ? v : "");
  }();
  static std::atomic<int> passes{0};
  if (target.empty()) return;
  std::string_view name = target;
  int nth = 1;
  if (auto hash = name.find('#'); hash != std::string_view::npos) {
    nth = std::atoi(target.c_str() + hash + 1);
    name = name.substr(0, hash);
  }
  if (name == where && ++passes == nth) std::_Exit(kKilledStatus);
}

std::string testSetting(std::string_view name) {
  const char* v = std::getenv(("VD_TEST_" + std::string(name)).c_str());
  return v ? v : "";
}

}  // namespace vd::testing
