// POSIX form of the file-system seam (core/disk.h), for Linux and the other
// Unix systems.
// Implements: the file handle (open with create/truncate/append/no-follow/
// non-blocking/exclusive/regular-only, read, read at an offset, write all,
// seek, fsync, fchmod, close), stat and lstat with nanosecond modification
// times and permission bits, realpath, folder listing, rename, unlink, hard
// links, folder fsync, mkdir and utimensat, free space (statvfs), and name
// folding (A to Z only).
// Paths go to the system as they are (UTF-8); one holding a zero byte fails.
// Leaves out: advisory locks, memory mapping, owners, and anything Windows
// needs (UTF-16 names, share modes).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/disk.h"

namespace vd::disk {

namespace {

// The one place a system failure becomes an Error.
Error sysError(std::string_view what, std::string_view path, int err = errno) {
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return Error::make(std::move(text));
}

FileMeta toMeta(const struct stat& st) {
  FileKind kind = S_ISREG(st.st_mode)   ? FileKind::regular
                  : S_ISDIR(st.st_mode) ? FileKind::folder
                  : S_ISLNK(st.st_mode) ? FileKind::link
                                        : FileKind::other;
  return FileMeta{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec), kind,
                  static_cast<std::int32_t>(st.st_mtim.tv_nsec), static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// The system reads a path up to its first zero byte, so a path holding one
// would name another file; it fails as an invalid argument instead.
bool whole(const std::string& path) {
  if (path.find('\0') == std::string::npos) return true;
  errno = EINVAL;
  return false;
}

timespec toTimespec(std::chrono::nanoseconds t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>((t - secs).count())};
}

}  // namespace

File::~File() {
  if (h_ >= 0) ::close(h_);
}

File::File(File&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (h_ >= 0) ::close(h_);
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = -1;
  }
  return *this;
}

Result<File> File::open(const std::string& path, unsigned how, unsigned mode) {
  int flags = O_CLOEXEC | ((how & writeOnly) ? O_WRONLY : O_RDONLY);
  if (how & create) flags |= O_CREAT;
  if (how & truncate) flags |= O_TRUNC;
  if (how & append) flags |= O_APPEND;
  if (how & noFollow) flags |= O_NOFOLLOW;
  if (how & nonBlocking) flags |= O_NONBLOCK;
  if (how & exclusive) flags |= O_EXCL;
  // A regular-only open never waits: the kind is then read from the opened
  // handle itself, so nothing can swap the name in between.
  if (how & regularOnly) flags |= O_NONBLOCK;
  int h = whole(path) ? ::open(path.c_str(), flags, static_cast<mode_t>(mode)) : -1;
  if (h < 0) return fail(sysError("open", path));
  File f(h, path);
  if (how & regularOnly) {
    struct stat st {};
    if (::fstat(h, &st) != 0) return fail(sysError("stat", path));
    if (!S_ISREG(st.st_mode)) return fail(Error::make("open " + path + ": not a regular file"));
    if (!(how & nonBlocking)) {
      int now = ::fcntl(h, F_GETFL);
      if (now < 0 || ::fcntl(h, F_SETFL, now & ~O_NONBLOCK) != 0) return fail(sysError("open", path));
    }
  }
  return f;
}

Result<std::size_t> File::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(h_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(sysError("read", path_));
  }
}

Result<std::size_t> File::readAt(char* buf, std::size_t n, std::int64_t offset) {
  for (;;) {
    ssize_t got = ::pread(h_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(sysError("read", path_));
  }
}

Error File::writeAll(std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(h_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Error File::seek(std::int64_t offset) {
  if (::lseek(h_, static_cast<off_t>(offset), SEEK_SET) < 0) return sysError("seek", path_);
  return {};
}

void File::adviseSequential() { (void)::posix_fadvise(h_, 0, 0, POSIX_FADV_SEQUENTIAL); }

Error File::sync() {
  if (::fsync(h_) != 0) return sysError("fsync", path_);
  return {};
}

Error File::setMode(unsigned mode) {
  if (::fchmod(h_, static_cast<mode_t>(mode)) != 0) return sysError("chmod", path_);
  return {};
}

Result<FileMeta> File::meta() const {
  struct stat st {};
  if (::fstat(h_, &st) != 0) return fail(sysError("stat", path_));
  return toMeta(st);
}

Error File::close() {
  int h = h_;
  h_ = -1;
  if (h >= 0 && ::close(h) != 0) return sysError("close", path_);
  return {};
}

Result<FileMeta> meta(const std::string& path) {
  struct stat st {};
  if (!whole(path) || ::stat(path.c_str(), &st) != 0) return fail(sysError("stat", path));
  return toMeta(st);
}

Result<FileMeta> linkMeta(const std::string& path) {
  struct stat st {};
  if (!whole(path) || ::lstat(path.c_str(), &st) != 0) return fail(sysError("lstat", path));
  return toMeta(st);
}

Result<std::vector<std::string>> list(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(whole(dir) ? ::opendir(dir.c_str()) : nullptr, ::closedir);
  if (!d) return fail(sysError("opendir", dir));
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  return out;
}

Result<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(whole(path) ? ::realpath(path.c_str(), nullptr) : nullptr, std::free);
  if (!real) return fail(sysError("realpath", path));
  return std::string(real.get());
}

Error rename(const std::string& from, const std::string& to) {
  if (!whole(from) || !whole(to) || ::rename(from.c_str(), to.c_str()) != 0) return sysError("rename", from);
  return {};
}

Error remove(const std::string& path) {
  if (!whole(path) || ::unlink(path.c_str()) != 0) return sysError("unlink", path);
  return {};
}

Error removeDir(const std::string& path) {
  if (!whole(path) || ::rmdir(path.c_str()) != 0) return sysError("rmdir", path);
  return {};
}

Error link(const std::string& from, const std::string& to) {
  if (!whole(from) || !whole(to) || ::link(from.c_str(), to.c_str()) != 0) return sysError("link", from);
  return {};
}

Error syncDir(const std::string& dir) {
  int h = whole(dir) ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (h < 0) return sysError("open", dir);
  int rc = ::fsync(h);
  int err = errno;
  ::close(h);
  if (rc != 0) return sysError("fsync", dir, err);
  return {};
}

bool renameOverRunningProgram() { return true; }

Result<bool> makeDir(const std::string& path, unsigned mode) {
  if (!whole(path)) return fail(sysError("mkdir", path));
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(sysError("mkdir", path));
}

Error setTimes(const std::string& path, std::chrono::nanoseconds accessed, std::chrono::nanoseconds modified) {
  timespec times[2] = {toTimespec(accessed), toTimespec(modified)};
  if (!whole(path) || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return sysError("utimensat", path);
  return {};
}

Result<std::int64_t> freeSpace(const std::string& path) {
  struct statvfs st {};
  if (!whole(path) || ::statvfs(path.c_str(), &st) != 0) return fail(sysError("statvfs", path));
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::string foldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vd::disk
