#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vd::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vdtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

DataDir::DataDir() {
  if (const char* o = std::getenv("VALDRAKE_DATA_DIR")) {
    old_ = o;
    hadOld_ = true;
  }
  setenv("VALDRAKE_DATA_DIR", dir_.path().c_str(), 1);
}

DataDir::~DataDir() {
  if (hadOld_)
    setenv("VALDRAKE_DATA_DIR", old_.c_str(), 1);
  else
    unsetenv("VALDRAKE_DATA_DIR");
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

}  // namespace vd::test
