#pragma once
// File helpers shared by every writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/disk.h"
#include "core/error.h"

namespace vd {

// Replaces `path` whole: writes `data` to path + tmpSuffix (mode `mode`),
// flushes it to disk, then renames it over `path`. On a failed rename the
// temporary file stays and the old file is untouched.
Error replaceFile(const std::string& path, std::string_view data, unsigned mode = 0600,
                  std::string_view tmpSuffix = ".tmp");

// The whole file, or an error.
Result<std::string> readFile(const std::string& path);

// Creates a folder with its parents, owner-only (0700) where it is new.
Error makeDirs(const std::string& path);

// True when something (file, folder, link) has that name.
bool entryExists(const std::string& path);

// What the name points at (links followed), or nullopt when it cannot be read.
std::optional<FileMeta> fileMeta(const std::string& path);

// Joins two path parts with one separator.
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace vd
