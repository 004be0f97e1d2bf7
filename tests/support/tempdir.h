#pragma once
// A fresh folder under the system's temporary folder, removed with its content.
// Its path has the system's own separators.
#include <string>

#include "core/files.h"

namespace vd::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of `name` inside, with the system's separators ('\\' on Windows,
  // as the program's own paths have them).
  std::string operator/(const std::string& name) const { return joinPath(path_, name); }

 private:
  std::string path_;
};

// Points the data folder at a fresh temporary folder for one test.
class DataDir {
 public:
  DataDir();
  ~DataDir();
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

// The test process's environment, on every system; values are UTF-8.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);

}  // namespace vd::test
