#pragma once
// Runs a program of the build (the headless driver, by default) with some
// standard input and environment, and collects its output.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vd::test {

struct RunResult {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out, err;
  std::vector<std::string> lines() const;  // standard output split at line feeds
};

// `env` entries are added to (or replace) the test's own environment.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& input,
                     const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 120);

// A program started in the background; killed when the object goes away.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Waits up to `seconds` for the exit; the exit code, or nullopt while running.
  std::optional<int> wait(double seconds);
  void terminate();

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// Polls `pred` every 100 ms for up to `seconds`; true once it holds.
bool eventually(double seconds, const std::function<bool()>& pred);

inline std::string binPath(const std::string& name) { return std::string(VD_BIN_DIR) + "/" + name; }

// The headless driver with its data folder at dataDir.
RunResult runHeadless(const std::string& dataDir, const std::string& input,
                      const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& args = {});

}  // namespace vd::test
