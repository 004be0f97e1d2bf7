#pragma once
// A folder of this fuzzing process's own (tmpfs where there is one), so that
// parallel jobs do not share files.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vd::fuzz {

inline const std::filesystem::path& workDir(const char* target) {
  static const std::filesystem::path dir = [target] {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    auto d = base / ("vd-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace vd::fuzz
