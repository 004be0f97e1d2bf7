#include "core/datadir.h"

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/os.h"

namespace vd {

std::string cfgDir() {
  std::string exe = os::exePath();
  if (!exe.empty()) {
    // Through char8_t: a path made from a plain string would be read in the
    // ANSI code page on Windows and mangle names such as "ő".
    std::u8string parent = std::filesystem::path(std::u8string(exe.begin(), exe.end())).parent_path().u8string();
    std::string dir(parent.begin(), parent.end());
    if (entryExists(joinPath(dir, "portable.txt"))) return joinPath(dir, "ValdrakeUploader-data");
  }
  if (const char* env = std::getenv("VALDRAKE_DATA_DIR"); env && *env) return env;
  std::string base = os::userConfigDir();
  if (base.empty()) return ".";
  return joinPath(base, "BrackwenUploader");
}

std::string dataPath(const char* name) { return joinPath(cfgDir(), name); }

}  // namespace vd
