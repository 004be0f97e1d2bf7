#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vd::test {

namespace {

// Paths in the tests are UTF-8 texts; a std::filesystem::path made from a
// narrow string would read them in the ANSI code page on Windows.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const std::filesystem::path& p) {
  std::u8string s = std::filesystem::path(p).make_preferred().u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // The wide environment: the narrow call would read value in the ANSI code
  // page. UTF-8 to UTF-16 through std::filesystem's own conversion.
  _wputenv_s(fsPath(name).wstring().c_str(), fsPath(value).wstring().c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnv(const std::string& name) {
#ifdef _WIN32
  _wputenv_s(fsPath(name).wstring().c_str(), L"");
#else
  unsetenv(name.c_str());
#endif
}

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device rd;
  for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
    std::filesystem::path p = base / ("vdtest-" + std::to_string(rd()));
    // The only caller that made it gets true.
    if (std::filesystem::create_directory(p)) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
      path_ = utf8(p);
    }
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(fsPath(path_), ec);
}

DataDir::DataDir() {
  if (const char* o = std::getenv("VALDRAKE_DATA_DIR")) {
    old_ = o;
    hadOld_ = true;
  }
  setEnv("VALDRAKE_DATA_DIR", dir_.path());
}

DataDir::~DataDir() {
  if (hadOld_)
    setEnv("VALDRAKE_DATA_DIR", old_);
  else
    unsetEnv("VALDRAKE_DATA_DIR");
}

std::string slurp(const std::string& path) {
  std::ifstream f(fsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream f(fsPath(path), std::ios::binary | std::ios::trunc);
  f << data;
}

}  // namespace vd::test
