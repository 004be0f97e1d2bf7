#pragma once
// File helpers shared by every writer.
#include <cstdint>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk.h"
#include "core/error.h"

namespace vd {

// Replaces `path` whole: writes `data` to path + tmpSuffix (mode `mode`),
// flushes it to disk, then renames it over `path`. On a failed rename the
// temporary file stays and the old file is untouched. Whatever had the
// temporary name before (a leftover, a planted link) is removed, and the
// temporary file is then made new: nothing is ever written through a link.
Error replaceFile(const std::string& path, std::string_view data, unsigned mode = 0600,
                  std::string_view tmpSuffix = ".tmp");

// The same for a file the user keeps in the game folder: where `path` is a
// link, its target is replaced, beside the target, and the link stays; the
// new file keeps the old one's access mode (`mode` when there was none).
// A link to nothing, or to something other than a regular file, is an error.
Error replaceUserFile(const std::string& path, std::string_view data, unsigned mode, std::string_view tmpSuffix);

// No size limit for readFile.
inline constexpr std::int64_t kNoLimit = INT64_MAX;

// The whole file, or an error. Only a regular file is read (a FIFO or a
// device fails at once, without waiting), and one larger than `limit` bytes
// is an error.
Result<std::string> readFile(const std::string& path, std::int64_t limit = kNoLimit);

// Creates a folder with its parents; the new ones get `mode` (owner-only
// unless told).
Error makeDirs(const std::string& path, unsigned mode = 0700);

// Removes a file, a link (never what it points at) or a folder with all it
// holds. Nothing there is no error; the first failure is returned.
Error removeTree(const std::string& path);

// The folders in dir (links to folders too), each as dir joined with its
// name, in ascending name order; none when dir cannot be read.
std::vector<std::string> subfolders(const std::string& dir);

// True when something (file, folder, link) has that name.
bool entryExists(const std::string& path);

// What the name points at (links followed), or nullopt when it cannot be read.
std::optional<FileMeta> fileMeta(const std::string& path);

// The separator of the paths this program builds: '\\' on Windows, which
// reads '/' as one too, and '/' elsewhere.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
inline constexpr bool isPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// The path with the system's own separators (on Windows every '/' becomes
// '\\'; elsewhere it is unchanged), so paths compare and read alike.
std::string nativePath(std::string_view path);

// Joins two path parts with one separator; b's separators become the
// system's own.
std::string joinPath(std::string_view a, std::string_view b);

// The last part of a path and what comes before it, read on the UTF-8 text
// itself (a std::filesystem::path made from it would read it in the ANSI
// code page on Windows and mangle names such as "ő"). As std::filesystem has
// them: the folder of "/a/b" is "/a", of "/a" is "/" (of "C:\\a", "C:\\"),
// of "a" is ""; the name of "/a/" is "".
std::string parentPath(std::string_view path);
std::string fileName(std::string_view path);

}  // namespace vd
