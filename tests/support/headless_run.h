#pragma once
// Runs a program of the build (the headless driver, by default) with some
// standard input and environment, and collects its output.
#include <map>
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

inline std::string binPath(const std::string& name) { return std::string(VD_BIN_DIR) + "/" + name; }

// The headless driver with its data folder at dataDir.
RunResult runHeadless(const std::string& dataDir, const std::string& input,
                      const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& args = {});

}  // namespace vd::test
