#include "core/datadir.h"

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/os.h"

namespace vd {

std::string cfgDir() {
  std::string exe = os::exePath();
  if (!exe.empty()) {
    std::string dir = std::filesystem::path(exe).parent_path().string();
    if (entryExists(joinPath(dir, "portable.txt"))) return joinPath(dir, "ValdrakeUploader-data");
  }
  if (const char* env = std::getenv("VALDRAKE_DATA_DIR"); env && *env) return env;
  std::string base = os::userConfigDir();
  if (base.empty()) return ".";
  return joinPath(base, "BrackwenUploader");
}

std::string dataPath(const char* name) { return joinPath(cfgDir(), name); }

}  // namespace vd
