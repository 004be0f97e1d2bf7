#pragma once
// The addon's SavedVariables files under the game folder: finding them, the
// one-time carry-over of the legacy file, picking the newest, and the copy
// for upload with the private people table removed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vd {

// A file's modification time at full precision: the write-back guard and the
// session cache compare these for equality.
using SvTime = std::chrono::system_clock::time_point;
std::optional<SvTime> svModTime(const std::string& path);

// Every account's SavedVariables file under the game folder, accounts in
// ascending order of folder name: `Valdrake.lua`, or `BrackwenStats.lua`
// where that one is newer or the only one. Carries a legacy file over to
// `Valdrake.lua` once when the addon folder is installed. Empty when the
// game folder is empty or holds no accounts. Safe on any thread.
std::vector<std::string> svFiles(const std::string& wow);

// The most recently modified file of svFiles (the earlier one on a tie), or "".
std::string newestSV(const std::string& wow);

// The largest SavedVariables file read, far above anything the addon writes:
// a link to /dev/zero or a planted giant must not exhaust the memory.
inline constexpr std::int64_t kSvLimit = std::int64_t{256} << 20;

// A SavedVariables file's bytes (a regular file of at most kSvLimit bytes).
Result<std::string> readSVFile(const std::string& path);
// The same, with room for `spare` more bytes already in the string, so a
// change that adds at most that many needs no second copy of the file.
Result<std::string> readSVFile(const std::string& path, std::size_t spare);

// The file's bytes with the private people entry removed, for upload.
Result<std::string> readSV(const std::string& path);

// Removes every `["people"]` entry directly inside a top-level table, with
// its trailing comma and line break; everything else stays byte for byte
// (CRLF files stay CRLF). Text literals and comments are honoured.
std::string stripPrivate(std::string_view bytes);

}  // namespace vd
