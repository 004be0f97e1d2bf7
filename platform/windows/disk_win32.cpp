// Windows form of the file-system seam (core/disk.h).
// Paths arrive as UTF-8 and reach the system as UTF-16 through the wide (W)
// calls, here and nowhere else in the file code: a std::filesystem::path made
// from a narrow string would go through the ANSI code page and mangle names
// such as "ő" or "ű". Names read back are turned into UTF-8 the same way.
// Implements: the file handle (CreateFileW with every share mode, so a file
// another program holds open stays readable and renamable), reads at an
// offset, writes, flush, metadata with 100 ns modification times, folder
// listing, the final path behind links, rename over an existing file,
// removal, hard links, folder creation, time setting, free space
// (GetDiskFreeSpaceExW), and name folding by the invariant lower-case table.
// Absolute paths past MAX_PATH go to the system in their "\\?\" form
// (win::longPathForm). Links are reparse points; "no follow" refuses one as
// the last part; "exclusive" is CREATE_NEW.
// Leaves out: access modes (the user's folder ACL decides; a read-only file
// reads as 0444, any other as 0666), FIFOs (none on Windows: non-blocking
// opens are plain opens), folder flushes (NTFS journals its renames), and
// renaming over a running program's file (Windows locks it).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/disk.h"
#include "platform/windows/wide.h"

namespace vd::disk {

namespace {

// The one place a system failure becomes an Error.
Error sysError(std::string_view what, std::string_view path, DWORD err = GetLastError()) {
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += win::errorText(err);
  return Error::make(std::move(text));
}

// The UTF-16 name as the system takes it (a long absolute path in its
// "\\?\" form), or the error a name with a zero byte gets. suffix is added
// before the form is chosen.
Result<std::wstring> wpath(std::string_view what, const std::string& path, std::wstring_view suffix = {}) {
  std::optional<std::wstring> w = win::wide(path);
  if (!w) return fail(sysError(what, path, ERROR_INVALID_NAME));
  *w += suffix;
  return win::longPathForm(std::move(*w));
}

// Unix time in nanoseconds <-> FILETIME (100 ns steps since 1601).
constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;

std::int64_t fromFiletime(FILETIME ft) {
  std::int64_t t = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kEpochDiff100ns) * 100;
}

FILETIME toFiletime(std::chrono::nanoseconds t) {
  auto v = static_cast<std::uint64_t>(t.count() / 100 + kEpochDiff100ns);
  return FILETIME{static_cast<DWORD>(v & 0xffffffffu), static_cast<DWORD>(v >> 32)};
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool isLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

Result<FileMeta> metaOf(HANDLE h, std::string_view what, const std::string& path, bool linkItself) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(sysError(what, path));
  std::int64_t ns = fromFiletime(info.ftLastWriteTime);
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  FileKind kind = (linkItself && isLink(h))                               ? FileKind::link
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder
                  : GetFileType(h) == FILE_TYPE_DISK                   ? FileKind::regular
                                                                       : FileKind::other;
  std::int64_t size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::uint32_t mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return FileMeta{size, secs, kind, static_cast<std::int32_t>(rest), mode};
}

// A handle for looking at a name (file or folder) without reading it.
Result<Handle> openForMeta(std::string_view what, const std::string& path, DWORD access, bool linkItself) {
  auto w = wpath(what, path);
  if (!w) return fail(w.error());
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError(what, path));
  return Handle(h);
}

HANDLE sysHandle(int h) { return reinterpret_cast<HANDLE>(_get_osfhandle(h)); }

// Reads and writes go in pieces a DWORD can count.
constexpr std::size_t kChunk = 1u << 30;

}  // namespace

File::~File() {
  if (h_ >= 0) _close(h_);
}

File::File(File&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (h_ >= 0) _close(h_);
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = -1;
  }
  return *this;
}

Result<File> File::open(const std::string& path, unsigned how, unsigned /*mode*/) {
  auto w = wpath("open", path);
  if (!w) return fail(w.error());
  DWORD access = GENERIC_READ;
  if (how & writeOnly) {
    // Without FILE_WRITE_DATA every write lands at the end, as O_APPEND does.
    access = (how & append) ? (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) : GENERIC_WRITE;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((how & create) && (how & exclusive))
    disposition = CREATE_NEW;
  else if ((how & create) && (how & truncate))
    disposition = CREATE_ALWAYS;
  else if (how & create)
    disposition = OPEN_ALWAYS;
  else if (how & truncate)
    disposition = TRUNCATE_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | ((how & noFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder cannot be opened as a file at all ("access denied"): say what
    // the check below says of anything else that is not a file.
    DWORD err = GetLastError(), attrs = GetFileAttributesW(w->c_str());
    if ((how & regularOnly) && err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return fail(Error::make("open " + path + ": not a regular file"));
    return fail(sysError("open", path, err));
  }
  Handle owned(h);
  if ((how & noFollow) && isLink(h)) return fail(sysError("open", path, ERROR_CANT_ACCESS_FILE));
  if (how & regularOnly) {
    auto m = metaOf(h, "stat", path, false);
    if (!m) return fail(m.error());
    if (m->kind != FileKind::regular) return fail(Error::make("open " + path + ": not a regular file"));
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | ((how & writeOnly) ? 0 : _O_RDONLY));
  if (fd < 0) return fail(sysError("open", path, ERROR_TOO_MANY_OPEN_FILES));
  (void)owned.release();  // the descriptor owns the handle now
  return File(fd, path);
}

Result<std::size_t> File::read(char* buf, std::size_t n) {
  DWORD got = 0;
  if (!ReadFile(sysHandle(h_), buf, static_cast<DWORD>(std::min(n, kChunk)), &got, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail(sysError("read", path_));
  }
  return got;
}

Result<std::size_t> File::readAt(char* buf, std::size_t n, std::int64_t offset) {
  // A positioned read moves a synchronous handle's position: put it back.
  HANDLE h = sysHandle(h_);
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return fail(sysError("read", path_));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  BOOL ok = ReadFile(h, buf, static_cast<DWORD>(std::min(n, kChunk)), &got, &at);
  DWORD err = GetLastError();
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  if (!ok) {
    if (err == ERROR_HANDLE_EOF) return 0;
    return fail(sysError("read", path_, err));
  }
  return got;
}

Error File::writeAll(std::string_view data) {
  while (!data.empty()) {
    DWORD done = 0;
    if (!WriteFile(sysHandle(h_), data.data(), static_cast<DWORD>(std::min(data.size(), kChunk)), &done, nullptr))
      return sysError("write", path_);
    data.remove_prefix(done);
  }
  return {};
}

Error File::seek(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!SetFilePointerEx(sysHandle(h_), to, nullptr, FILE_BEGIN)) return sysError("seek", path_);
  return {};
}

void File::adviseSequential() {}

Error File::sync() {
  if (!FlushFileBuffers(sysHandle(h_))) return sysError("fsync", path_);
  return {};
}

// The folder's access list decides who may read; there are no mode bits to set.
Error File::setMode(unsigned /*mode*/) { return {}; }

Result<FileMeta> File::meta() const { return metaOf(sysHandle(h_), "stat", path_, false); }

Error File::close() {
  int h = h_;
  h_ = -1;
  if (h >= 0 && _close(h) != 0) return sysError("close", path_, ERROR_WRITE_FAULT);
  return {};
}

Result<FileMeta> meta(const std::string& path) {
  auto h = openForMeta("stat", path, FILE_READ_ATTRIBUTES, false);
  if (!h) return fail(h.error());
  return metaOf(h->get(), "stat", path, false);
}

Result<FileMeta> linkMeta(const std::string& path) {
  auto h = openForMeta("lstat", path, FILE_READ_ATTRIBUTES, true);
  if (!h) return fail(h.error());
  return metaOf(h->get(), "lstat", path, true);
}

Result<std::vector<std::string>> list(const std::string& dir) {
  auto w = wpath("opendir", dir, L"\\*");
  if (!w) return fail(w.error());
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(w->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive's root may hold nothing at all, not even "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND && meta(dir).has_value()) return std::vector<std::string>{};
    return fail(sysError("opendir", dir));
  }
  std::unique_ptr<void, decltype(&FindClose)> search(h, FindClose);
  std::vector<std::string> out;
  do {
    std::wstring_view n = found.cFileName;
    if (n != L"." && n != L"..") out.push_back(win::narrow(n));
  } while (FindNextFileW(h, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return fail(sysError("readdir", dir));
  return out;
}

Result<std::string> realPath(const std::string& path) {
  auto h = openForMeta("realpath", path, 0, false);
  if (!h) return fail(h.error());
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h->get(), out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return fail(sysError("realpath", path));
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n);
  }
  // "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share.
  std::wstring_view v = out;
  if (v.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win::narrow(v.substr(8));
  if (v.starts_with(L"\\\\?\\")) v.remove_prefix(4);
  return win::narrow(v);
}

Error rename(const std::string& from, const std::string& to) {
  auto wf = wpath("rename", from);
  if (!wf) return wf.error();
  // The error names from, whichever name was at fault.
  auto wt = wpath("rename", to);
  if (!wt) return sysError("rename", from, ERROR_INVALID_NAME);
  if (!MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return sysError("rename", from);
  return {};
}

Error remove(const std::string& path) {
  auto w = wpath("unlink", path);
  if (!w) return w.error();
  if (DeleteFileW(w->c_str())) return {};
  DWORD err = GetLastError();
  // A link to a folder is removed as a folder is.
  DWORD attrs = GetFileAttributesW(w->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attrs & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(w->c_str()))
    return {};
  return sysError("unlink", path, err);
}

Error removeDir(const std::string& path) {
  auto w = wpath("rmdir", path);
  if (!w) return w.error();
  if (!RemoveDirectoryW(w->c_str())) return sysError("rmdir", path);
  return {};
}

Error link(const std::string& from, const std::string& to) {
  auto wf = wpath("link", from);
  if (!wf) return wf.error();
  auto wt = wpath("link", to);
  if (!wt) return sysError("link", from, ERROR_INVALID_NAME);
  if (!CreateHardLinkW(wt->c_str(), wf->c_str(), nullptr)) return sysError("link", from);
  return {};
}

Error syncDir(const std::string& /*dir*/) { return {}; }

bool renameOverRunningProgram() { return false; }

Result<bool> makeDir(const std::string& path, unsigned /*mode*/) {
  auto w = wpath("mkdir", path);
  if (!w) return fail(w.error());
  if (CreateDirectoryW(w->c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return fail(sysError("mkdir", path));
}

Error setTimes(const std::string& path, std::chrono::nanoseconds accessed, std::chrono::nanoseconds modified) {
  auto h = openForMeta("utimensat", path, FILE_WRITE_ATTRIBUTES, false);
  if (!h) return h.error();
  FILETIME a = toFiletime(accessed), m = toFiletime(modified);
  if (!SetFileTime(h->get(), nullptr, &a, &m)) return sysError("utimensat", path);
  return {};
}

Result<std::int64_t> freeSpace(const std::string& path) {
  auto w = wpath("GetDiskFreeSpaceEx", path);
  if (!w) return fail(w.error());
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(w->c_str(), &avail, nullptr, nullptr)) return fail(sysError("GetDiskFreeSpaceEx", path));
  return static_cast<std::int64_t>(avail.QuadPart);
}

std::string foldName(std::string_view name) {
  std::optional<std::wstring> w = win::wide(name);
  if (!w || w->empty()) return std::string(name);
  // The invariant lower-case table, the one the file system's own name
  // matching agrees with.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w->data(), static_cast<int>(w->size()), nullptr, 0,
                        nullptr, nullptr, 0);
  if (n <= 0) return std::string(name);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w->data(), static_cast<int>(w->size()), out.data(), n,
                    nullptr, nullptr, 0) != n)
    return std::string(name);
  return win::narrow(out);
}

}  // namespace vd::disk
