/*
 * Works out the data folder by precedence, checked afresh on each call; dataPath only appends a
 * name to it.
 */
#include "core/datadir.h"

#include "core/files.h"
#include "core/os.h"

namespace vd {

std::string cfgDir() {
  std::string exe = os::exePath();
  if (!exe.empty()) {
    std::string dir = parentPath(exe);
    if (entryExists(joinPath(dir, "portable.txt"))) return joinPath(dir, "ValdrakeUploader-data");
  }
  if (std::string env = os::envVar("VALDRAKE_DATA_DIR"); !env.empty()) return env;
  std::string base = os::userConfigDir();
  // An empty user configuration folder falls back to the working directory.
  if (base.empty()) return ".";
  return joinPath(base, "BrackwenUploader");
}

std::string dataPath(const char* name) { return joinPath(cfgDir(), name); }

}  // namespace vd
