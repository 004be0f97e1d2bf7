#pragma once
// The file system as the core sees it: plain functions and one file handle,
// no system types. Paths are UTF-8; each platform converts them in its own
// implementation (platform/<os>/disk_*.cpp).
//
// A failure is an Error reading "<what> <path>: <reason>", where what names
// the step ("open", "read", "rename"...) and reason is the system's text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vd {

enum class FileKind { regular, folder, link, other };

struct FileMeta {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // whole Unix seconds
  FileKind kind = FileKind::regular;
  std::int32_t mtimeNsec = 0;  // the part of the modification time below mtime
  std::uint32_t mode = 0;      // the access permission bits (0644 and the like)

  bool isDir() const { return kind == FileKind::folder; }
  // The modification time to the nanosecond, since the Unix epoch.
  std::chrono::nanoseconds modified() const { return std::chrono::seconds(mtime) + std::chrono::nanoseconds(mtimeNsec); }
};

namespace disk {

// How a file is opened; combine with |.
enum Open : unsigned {
  readOnly = 0,
  writeOnly = 1u << 0,
  create = 1u << 1,
  truncate = 1u << 2,
  append = 1u << 3,
  noFollow = 1u << 4,  // a link as the last part fails to open
  nonBlocking = 1u << 5,  // a FIFO does not hold the open
  exclusive = 1u << 6,    // with create: fails when anything, a link too, has the name
  regularOnly = 1u << 7,  // only a regular file opens; anything else fails at once, a FIFO too
};

// One open file, closed when it goes out of scope. Reads and writes carry on
// through interrupted calls.
class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // `mode` is the new file's access mode where the open creates it.
  static Result<File> open(const std::string& path, unsigned how, unsigned mode = 0600);

  // Up to n bytes; 0 at the end.
  Result<std::size_t> read(char* buf, std::size_t n);
  // Up to n bytes from offset, the position unchanged; 0 at the end.
  Result<std::size_t> readAt(char* buf, std::size_t n, std::int64_t offset);
  // All of data, or the error that stopped it.
  Error writeAll(std::string_view data);
  // Moves the position to offset from the start.
  Error seek(std::int64_t offset);
  // A hint that the file will be read once from start to end.
  void adviseSequential();
  // Flushes the content to the disk.
  Error sync();
  // Sets the access permission bits exactly (no umask).
  Error setMode(unsigned mode);
  Result<FileMeta> meta() const;
  // Closes now, with the error a late write may report ("close").
  Error close();

  const std::string& path() const { return path_; }

 private:
  File(int h, std::string path) : h_(h), path_(std::move(path)) {}
  int h_ = -1;
  std::string path_;
};

// What the name points at (links followed) or, with linkMeta, the name itself.
Result<FileMeta> meta(const std::string& path);
Result<FileMeta> linkMeta(const std::string& path);
// The names in a folder, "." and ".." left out, in the folder's own order.
Result<std::vector<std::string>> list(const std::string& dir);
// The path that `path` finally names, every link on the way followed; fails
// when something on the way, the final target too, is missing.
Result<std::string> realPath(const std::string& path);
// Moves from over to, replacing a file there. The error names from.
Error rename(const std::string& from, const std::string& to);
// Removes a file or a link (not a folder).
Error remove(const std::string& path);
// Removes an empty folder.
Error removeDir(const std::string& path);
// Gives the file at from a second name, to (a hard link; no copy is made).
// Fails where the file system has no such links.
Error link(const std::string& from, const std::string& to);
// Makes the renames and removals in a folder durable.
Error syncDir(const std::string& dir);
// Whether a rename may replace a file that a running program was started
// from (POSIX: yes; Windows: no, the running program's file is locked).
bool renameOverRunningProgram();
// Makes one folder with `mode`: true when it made it, false when something
// already had the name.
Result<bool> makeDir(const std::string& path, unsigned mode);
// The bytes free for this user on the file system that holds `path`.
Result<std::int64_t> freeSpace(const std::string& path);
// Sets the access and modification times (nanoseconds since the Unix epoch).
Error setTimes(const std::string& path, std::chrono::nanoseconds accessed, std::chrono::nanoseconds modified);

// A file name as the system matches names, for comparing two names where
// case does not count: Windows lowers every letter by its own table ("Ő"
// becomes "ő"), elsewhere only A to Z are lowered.
std::string foldName(std::string_view name);

// The system's reason in a failure of `what` on `path` (the text after
// "<what> <path>: "), for callers that word the failure their own way.
std::string_view reasonOf(const Error& e, std::string_view what, std::string_view path);

}  // namespace disk
}  // namespace vd
