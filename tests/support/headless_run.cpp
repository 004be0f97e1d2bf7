/*
 * Shared, system-independent helpers for running build programs in tests. They split captured
 * output into lines and poll a condition until a deadline. runHeadless points the headless driver
 * at a data folder through its environment, then hands off to the system's own runProgram.
 */
#include "tests/support/headless_run.h"

#include <chrono>
#include <sstream>
#include <thread>

// Running a program is each system's own (headless_run_posix.cpp,
// headless_run_win32.cpp); what follows is shared.
namespace vd::test {

std::vector<std::string> RunResult::lines() const {
  std::vector<std::string> result;
  std::stringstream ss(out);
  std::string l;
  while (std::getline(ss, l)) result.push_back(l);
  return result;
}

bool eventually(double seconds, const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The predicate is tried before the deadline is checked, so it runs at least once even when
    // seconds is zero.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

RunResult runHeadless(const std::string& dataDir, const std::string& input,
                      const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  std::map<std::string, std::string> e = env;
  // emplace leaves an entry already in env untouched, so a caller's own VALDRAKE_DATA_DIR wins
  // over dataDir.
  e.emplace("VALDRAKE_DATA_DIR", dataDir);
  return runProgram(binPath("valdrake-headless"), args, input, e);
}

}  // namespace vd::test
