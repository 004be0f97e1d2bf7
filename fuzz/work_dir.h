#pragma once
// A folder of this fuzzing process's own (tmpfs where there is one), so that
// parallel jobs do not share files; removed when the process ends normally
// (kept after a crash, with the files of the failing input).
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vd::fuzz {

// Made once per process, removed at its normal end.
struct OwnDir {
  std::filesystem::path path;
  explicit OwnDir(const char* target) {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    path = base / ("vd-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~OwnDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  OwnDir(const OwnDir&) = delete;
  OwnDir& operator=(const OwnDir&) = delete;
};

inline const std::filesystem::path& workDir(const char* target) {
  static const OwnDir dir(target);
  return dir.path;
}

}  // namespace vd::fuzz
