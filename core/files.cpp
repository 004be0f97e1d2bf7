#include "core/files.h"

#include <filesystem>

#include "core/kill_points.h"

namespace vd {

Error replaceFile(const std::string& path, std::string_view data, unsigned mode, std::string_view tmpSuffix) {
  std::string tmp = path + std::string(tmpSuffix);
  {
    auto f = disk::File::open(tmp, disk::writeOnly | disk::create | disk::truncate, mode);
    if (!f) return f.error();
    Error e = f->writeAll(data);
    if (!e) e = f->sync();
    if (e) {
      (void)disk::remove(tmp);
      return e;
    }
  }
  testing::killPoint("replace " + path);
  return disk::rename(tmp, path);
}

Result<std::string> readFile(const std::string& path) {
  auto f = disk::File::open(path, disk::readOnly);
  if (!f) return fail(f.error());
  std::string out;
  if (auto m = f->meta(); m && m->size > 0) out.reserve(static_cast<std::size_t>(m->size));
  char buf[65536];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Error makeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    if (cur.empty() || std::filesystem::exists(cur, ec)) continue;
    if (auto made = disk::makeDir(cur.string(), 0700); !made) return made.error();
  }
  return {};
}

bool entryExists(const std::string& path) { return disk::linkMeta(path).has_value(); }

std::optional<FileMeta> fileMeta(const std::string& path) {
  auto m = disk::meta(path);
  if (!m) return std::nullopt;
  return *m;
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

}  // namespace vd
