// The acting form of core/kill_points.h, linked into test programs only:
//   VD_KILL_AT=NAME      stop the first time the program reaches NAME
//   VD_KILL_AT=NAME#N    stop the N-th time
//   VD_TEST_<NAME>=...   what testSetting(NAME) answers
//   VD_PAUSE_AT=NAME, VD_PAUSE_UNTIL=PATH
//                        hold every thread that reaches pause point NAME
//                        until the file PATH exists
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/kill_points.h"

namespace vd::test_hooks {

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

void pausePoint(std::string_view where) {
  static const std::string at = [] {
    const char* v = std::getenv("VD_PAUSE_AT");
    return std::string(v ? v : "");
  }();
  static const std::string until = [] {
    const char* v = std::getenv("VD_PAUSE_UNTIL");
    return std::string(v ? v : "");
  }();
  if (at.empty() || until.empty() || where != at) return;
  std::error_code ec;
  while (!std::filesystem::exists(until, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace vd::test_hooks
