#include "core/files.h"

#include <algorithm>
#include <limits>

#include "core/kill_points.h"
#include "core/os.h"

namespace vd {

namespace {

// Writes `data` to a new file `tmp` and flushes it. A leftover under that
// name goes first (unlinking a link removes the link, never its target); the
// exclusive, no-follow create then fails rather than reuse whatever appears
// there meanwhile, and the file has its mode from the start.
Error writeFresh(const std::string& tmp, std::string_view data, unsigned mode, bool exactMode) {
  (void)disk::remove(tmp);
  auto f = disk::File::open(tmp, disk::writeOnly | disk::create | disk::exclusive | disk::noFollow, mode);
  if (!f) return f.error();
  Error e = exactMode ? f->setMode(mode) : Error();
  if (!e) e = f->writeAll(data);
  if (!e) e = f->sync();
  if (e) {
    (void)f->close();
    (void)disk::remove(tmp);
  }
  return e;
}

}  // namespace

Error replaceFile(const std::string& path, std::string_view data, unsigned mode, std::string_view tmpSuffix) {
  std::string tmp = path + std::string(tmpSuffix);
  if (Error e = writeFresh(tmp, data, mode, false)) return e;
  test_hooks::killPoint("replace " + path);
  return disk::rename(tmp, path);
}

Error replaceUserFile(const std::string& path, std::string_view data, unsigned mode, std::string_view tmpSuffix) {
  std::string target = path;
  if (auto own = disk::linkMeta(path); own && own->kind == FileKind::link) {
    auto real = disk::realPath(path);
    if (!real) return real.error();
    target = std::move(*real);
  }
  bool exact = false;
  if (auto m = disk::meta(target)) {
    if (m->kind != FileKind::regular) return Error::make("write " + target + ": not a regular file");
    mode = m->mode;
    exact = true;
  }
  std::string tmp = target + std::string(tmpSuffix);
  if (Error e = writeFresh(tmp, data, mode, exact)) return e;
  return disk::rename(tmp, target);
}

Result<std::string> readFile(const std::string& path, std::int64_t limit) {
  auto f = disk::File::open(path, disk::readOnly | disk::regularOnly);
  if (!f) return fail(f.error());
  auto tooLarge = [&] { return fail("read " + path + ": larger than " + std::to_string(limit) + " bytes"); };
  std::size_t want = 65536;
  if (auto m = f->meta(); m && m->size > 0) {
    if (m->size > limit) return tooLarge();
    want = static_cast<std::size_t>(m->size) + 1;  // the extra byte shows a file that grew
  }
  // Read straight into the result: no second copy, and its pages are touched
  // once, by the read. A file that grows while it is read stops at the limit too.
  const auto most = static_cast<std::size_t>(std::min<std::int64_t>(limit, std::numeric_limits<std::int64_t>::max() - 1)) + 1;
  std::string out;
  Error err;
  bool end = false;
  while (!end && !err) {
    want = std::min(want, most);
    out.resize_and_overwrite(want, [&, len = out.size()](char* p, std::size_t n) mutable {
      os::adviseLargeFill(p + len, n - len);
      while (len < n) {
        auto got = f->read(p + len, n - len);
        if (!got) {
          err = got.error();
          break;
        }
        if (*got == 0) {
          end = true;
          break;
        }
        len += *got;
      }
      return len;
    });
    if (static_cast<std::int64_t>(out.size()) > limit) return tooLarge();
    want = out.size() + std::max<std::size_t>(out.size() / 2, 65536);
  }
  if (err) return fail(err);
  return out;
}

Error makeDirs(const std::string& path, unsigned mode) {
  // Split on the text itself: a std::filesystem::path made from it would read
  // it in the ANSI code page on Windows and mangle names such as "ő".
  std::size_t from = 0;
  if (kPathSeparator == '\\' && path.size() > 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    // \\server\share\...: the share is there or not; it is never made.
    std::size_t server = path.find_first_of("/\\", 2);
    from = server == std::string::npos ? path.size() : path.find_first_of("/\\", server + 1);
    if (from == std::string::npos) return {};
  }
  for (std::size_t end = from; end <= path.size(); ++end) {
    if (end < path.size() && !isPathSeparator(path[end])) continue;
    std::string cur = path.substr(0, end);
    // A root ("", "C:") or a doubled separator: nothing to make.
    if (cur.empty() || isPathSeparator(cur.back()) || cur.back() == ':' || entryExists(cur)) continue;
    if (auto made = disk::makeDir(cur, mode); !made) return made.error();
  }
  return {};
}

Error removeTree(const std::string& path) {
  auto own = disk::linkMeta(path);
  if (!own) return {};
  if (own->kind != FileKind::folder) return disk::remove(path);
  auto names = disk::list(path);
  if (!names) return names.error();
  Error first;
  for (const std::string& name : *names)
    if (Error e = removeTree(joinPath(path, name)); e && !first) first = e;
  if (first) return first;
  return disk::removeDir(path);
}

std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> names;
  if (auto all = disk::list(dir)) {
    for (std::string& name : *all)
      if (auto m = disk::meta(joinPath(dir, name)); m && m->isDir()) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(joinPath(dir, name));
  return out;
}

bool entryExists(const std::string& path) { return disk::linkMeta(path).has_value(); }

std::optional<FileMeta> fileMeta(const std::string& path) {
  auto m = disk::meta(path);
  if (!m) return std::nullopt;
  return *m;
}

std::string nativePath(std::string_view path) {
  std::string out(path);
  if constexpr (kPathSeparator != '/') std::replace(out.begin(), out.end(), '/', kPathSeparator);
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && !isPathSeparator(out.back())) out += kPathSeparator;
  out += nativePath(b);
  return out;
}

namespace {

// The length of the root a path starts with: "/" or "\\", and on Windows a
// drive's "C:" with the separator after it.
std::size_t rootLength(std::string_view path) {
  std::size_t n = 0;
  if (kPathSeparator == '\\' && path.size() >= 2 && path[1] == ':') n = 2;
  if (n < path.size() && isPathSeparator(path[n])) ++n;
  return n;
}

// Where the last part starts.
std::size_t lastPartAt(std::string_view path) {
  std::size_t root = rootLength(path);
  std::size_t at = path.size();
  while (at > root && !isPathSeparator(path[at - 1])) --at;
  return at;
}

}  // namespace

std::string parentPath(std::string_view path) {
  std::size_t root = rootLength(path);
  std::size_t end = lastPartAt(path);
  if (end == root && end == path.size()) return std::string(path);  // a root alone
  // The separators before the last part go with it, but the root stays.
  while (end > root && isPathSeparator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

std::string fileName(std::string_view path) { return std::string(path.substr(lastPartAt(path))); }

}  // namespace vd
