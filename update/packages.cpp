#include "update/packages.h"

#include <sodium.h>
#include <zip.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/activity_log.h"
#include "core/disk.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/format.h"
#include "core/kill_points.h"

namespace vd {
namespace {

// One lock per package name: the commands and the update loop may reach the
// same package at once, and two swaps of one folder must not interleave.
std::mutex& pkgLock(std::string_view name) {
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(mapMu);
  auto it = locks.find(name);
  if (it == locks.end()) it = locks.emplace(std::string(name), std::make_unique<std::mutex>()).first;
  return *it->second;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Error zipError(std::string_view what, zip_error_t* e) {
  return Error::make(format("zip: %s: %s", {what, zip_error_strerror(e)}));
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }

// The first line that begins with "## Version:", then optional white space
// (line breaks included) and the run of non-blank characters after it.
std::optional<std::string> versionLine(std::string_view toc) {
  static constexpr std::string_view tag = "## Version:";
  for (std::size_t line = 0; line <= toc.size();) {
    if (toc.substr(line).starts_with(tag)) {
      std::size_t p = line + tag.size();
      while (p < toc.size() && isBlank(toc[p])) ++p;
      std::size_t end = p;
      while (end < toc.size() && !isBlank(toc[end])) ++end;
      if (end > p) return std::string(toc.substr(p, end - p));
    }
    std::size_t nl = toc.find('\n', line);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return std::nullopt;
}

// Whether an entry is a folder: a trailing "/" or folder attributes.
bool isDirEntry(zip_t* za, zip_uint64_t i, std::string_view entryName) {
  if (entryName.ends_with('/')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
  // The upper half holds a Unix mode: file type bits 0170000, folder 0040000.
  if (opsys == ZIP_OPSYS_UNIX) return ((attr >> 16) & 0170000u) == 0040000u;
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) return (attr & 0x10) != 0;
  return false;
}

// Copies one entry's content to a new file at target, refusing a file above
// the per-file bound or one that takes the package past its total bound.
Error extractFile(zip_t* za, zip_uint64_t i, const std::string& target, std::int64_t& total) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, i, 0));
  if (!zf) return zipError(zip_get_name(za, i, 0) ? zip_get_name(za, i, 0) : "?", zip_get_error(za));
  auto out = disk::File::open(target, disk::writeOnly | disk::create | disk::truncate | disk::noFollow, 0644);
  if (!out) return out.error();
  std::array<char, 65536> buf;
  std::int64_t size = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) return zipError(target, zip_file_get_error(zf.get()));
    if (n == 0) break;
    size += n;
    total += n;
    if (size > kMaxPkgFile) return Error::wrap(errs::badpkg, format("%s is larger than %d bytes", {target, kMaxPkgFile}));
    if (total > kMaxPkgTotal) return Error::wrap(errs::badpkg, format("unpacks to more than %d bytes", {kMaxPkgTotal}));
    if (Error e = out->writeAll(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return e;
  }
  return out->close();
}

// Staging folders of the installs running in this process: clearing stale
// ones leaves these alone. The lock also covers making and clearing them.
std::mutex stagingMu;
std::set<std::string> staging;

constexpr std::string_view kStagingPrefix = ".vdr-new-";

// A fresh ".vdr-new-<digits>" folder inside addons, known as in use until
// the guard goes.
Result<std::string> makeTempDir(const std::string& addons) {
  std::lock_guard lock(stagingMu);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string dir = joinPath(addons, std::string(kStagingPrefix) + std::to_string(randombytes_uniform(1000000000u)));
    auto made = disk::makeDir(dir, 0755);
    if (!made) return fail(made.error());
    if (*made) {
      staging.insert(dir);
      return dir;
    }
  }
  return fail(Error::make("no free temporary folder in " + addons));
}

// A folder itself, not a link to one.
bool isOwnFolder(const std::string& path) {
  auto m = disk::linkMeta(path);
  return m && m->isDir();
}

// Removes a staging folder with its content when it goes out of scope.
struct StagingGuard {
  std::string path;
  ~StagingGuard() {
    (void)removeTree(path);
    std::lock_guard lock(stagingMu);
    staging.erase(path);
  }
};

// Puts right what a stopped install left in addons, for every package. A
// swap stopped between its two renames left the old copy aside, no package
// folder and the staged one: the old copy goes back (the next update pass
// installs again). A removal stopped halfway leaves no staging folder; its
// aside copy stays for the next install or removal to delete. Staging folders
// no install of this process uses are removed. Swaps and removals hold
// stagingMu too, so none is halfway while this looks.
void recoverStopped(const std::string& addons) {
  std::lock_guard lock(stagingMu);
  std::set<std::string> stagedNames;
  std::vector<std::string> stale;
  for (const std::string& entry : disk::list(addons).value_or(std::vector<std::string>{})) {
    if (!entry.starts_with(kStagingPrefix) || staging.count(joinPath(addons, entry))) continue;
    for (std::string_view name : {kAddonPkg, kLfgPkg})
      if (isOwnFolder(joinPath(joinPath(addons, entry), name))) stagedNames.insert(std::string(name));
    stale.push_back(joinPath(addons, entry));
  }
  for (const std::string& name : stagedNames) {
    std::string dest = joinPath(addons, name);
    std::string old = dest + ".vdr-old";
    if (!entryExists(dest) && isOwnFolder(old) && !disk::rename(old, dest))
      logf("félbeszakadt telepítés: %s visszaállítva", dest);
  }
  for (const auto& dir : stale) (void)removeTree(dir);
  // An aside copy beside a package folder is what a swap stopped after its
  // second rename left: the new folder is whole, the copy is not needed.
  for (std::string_view name : {kAddonPkg, kLfgPkg}) {
    std::string dest = joinPath(addons, name);
    if (isOwnFolder(dest)) (void)removeTree(dest + ".vdr-old");
  }
}

// The package folders are made as any folder the game's own tools make.
Error makeTree(const std::string& path) { return makeDirs(path, 0755); }

Error placeLocked(const std::string& gameFolder, std::string_view zip, std::string_view name,
                  std::string_view version) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &zerr);
  if (!src) {
    Error e = zipError("open", &zerr);
    zip_error_fini(&zerr);
    return e;
  }
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!za) {
    zip_source_free(src);
    Error e = zipError("open", &zerr);
    zip_error_fini(&zerr);
    return e;
  }
  zip_error_fini(&zerr);
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count > kMaxPkgEntries)
    return Error::wrap(errs::badpkg, format("more than %d entries", {kMaxPkgEntries}));

  std::string addons = addonsDir(gameFolder);
  if (Error e = makeTree(addons)) return e;
  recoverStopped(addons);
  auto tmp = makeTempDir(addons);
  if (!tmp) return tmp.error();
  StagingGuard tmpGuard{*tmp};

  const std::string prefix = std::string(name) + "/";
  int files = 0;
  std::int64_t total = 0;
  for (zip_int64_t k = 0; k < count; ++k) {
    auto i = static_cast<zip_uint64_t>(k);
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (!raw) return zipError("entry name", zip_get_error(za.get()));
    std::string_view entry = raw;
    if (entry.find("..") != std::string_view::npos || entry.starts_with('/') || !entry.starts_with(prefix)) continue;
    std::string target = joinPath(*tmp, entry);
    if (isDirEntry(za.get(), i, entry)) {
      if (Error e = makeTree(target)) return e;
      continue;
    }
    if (Error e = makeTree(parentPath(target))) return e;
    if (Error e = extractFile(za.get(), i, target, total)) return e;
    test_hooks::killPoint("install extract");
    ++files;
  }
  std::string staged = joinPath(*tmp, name);
  std::string toc = joinPath(staged, std::string(name) + ".toc");
  auto meta = fileMeta(toc);
  if (files == 0 || !meta || meta->isDir()) return errs::badpkg;

  std::string dest = joinPath(addons, name);
  std::string old = dest + ".vdr-old";
  std::lock_guard swapLock(stagingMu);
  (void)removeTree(old);
  bool had = entryExists(dest);
  if (had) {
    if (Error e = disk::rename(dest, old)) return Error::wrap(errs::locked, disk::reasonOf(e, "rename", dest));
  }
  test_hooks::killPoint("install aside");
  if (Error e = disk::rename(staged, dest)) {
    if (had) (void)disk::rename(old, dest);
    return e;
  }
  test_hooks::killPoint("install swapped");
  (void)removeTree(old);
  logf("telepítve: %s %s -> %s", name, version, dest);
  return {};
}

Error installLocked(const Config& c, const std::optional<verItem>& item, std::string_view name) {
  std::string wow = c.WoW();
  if (wow.empty()) return errs::nowow;
  auto bytes = download(c, item, kPackageLimit);
  if (!bytes) return bytes.error();
  return placeLocked(wow, *bytes, name, item->Version);
}

}  // namespace

std::string addonsDir(const std::string& gameFolder) { return joinPath(joinPath(gameFolder, "Interface"), "AddOns"); }

std::string installedPkg(const std::string& gameFolder, std::string_view name) {
  // A .toc is a few lines; the cap keeps a planted giant out of memory.
  constexpr std::int64_t kTocLimit = std::int64_t{1} << 20;
  auto text = readFile(joinPath(joinPath(addonsDir(gameFolder), name), std::string(name) + ".toc"), kTocLimit);
  if (!text) return "";
  return versionLine(*text).value_or("?");
}

void recoverPkgs(const std::string& gameFolder) {
  if (gameFolder.empty()) return;
  std::string addons = addonsDir(gameFolder);
  if (!entryExists(addons)) return;
  recoverStopped(addons);
}

Error installPkg(const Config& c, const std::optional<verItem>& item, std::string_view name) {
  std::lock_guard lock(pkgLock(name));
  return installLocked(c, item, name);
}

Error placePkg(const std::string& gameFolder, std::string_view zip, std::string_view name, std::string_view version) {
  std::lock_guard lock(pkgLock(name));
  return placeLocked(gameFolder, zip, name, version);
}

Error removePkg(const Config& c, std::string_view name) {
  std::lock_guard lock(pkgLock(name));
  std::string wow = c.WoW();
  if (wow.empty()) return {};
  std::string dir = joinPath(addonsDir(wow), name);
  if (!entryExists(dir)) return {};
  std::string old = dir + ".vdr-old";
  std::lock_guard removeLock(stagingMu);
  (void)removeTree(old);
  if (Error e = disk::rename(dir, old)) return Error::wrap(errs::locked, disk::reasonOf(e, "rename", dir));
  test_hooks::killPoint("remove aside");
  logf("plugin eltávolítva: %s", dir);
  return removeTree(old);
}

std::string uiError(const Error& e) {
  for (const Error* code : {&errs::nolfg, &errs::nowow, &errs::nodl, &errs::toobig, &errs::badsum, &errs::locked,
                            &errs::badpkg, &errs::busy, &errs::badver, &errs::badsig})
    if (e.is(*code)) return code->text();
  return e.text();
}

}  // namespace vd
