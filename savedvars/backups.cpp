/*
 * Keeps timestamped copies of each account's Valdrake.lua under the backup root, one folder per
 * encoded account name, and trims them to a per-account count and a total byte size. keepBackup
 * and restoreBackup take backupMu and then call keepLocked, which writes the copy under a free
 * millisecond name and then calls prune with that new path so it survives. Copy names sort by
 * time, so sorting by name gives oldest first, both within one folder in copiesIn and across all
 * folders in prune. listBackups walks the same folders and reports them newest first, with each
 * time parsed back from the name.
 */
#include "savedvars/backups.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/datadir.h"
#include "core/disk.h"
#include "core/files.h"
#include "core/format.h"
#include "savedvars/files.h"

namespace vd {

namespace {

using SysClock = std::chrono::system_clock;

// Longest encoded account name kept whole; far below every system's 255.
constexpr std::size_t kNameMost = 160;
// YYYYMMDDTHHMMSS.mmmZ
constexpr std::size_t kStampSize = 20;

// Copies and their pruning one at a time: two write-backs in the same
// millisecond would otherwise pick the same name.
std::mutex backupMu;

// The bytes encodeAccount leaves as they are; every other byte becomes %XX.
bool plainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string hex2(unsigned char c) {
  std::string out = "%";
  appendHex(out, c, true);
  return out;
}

// Names Windows keeps for devices, whatever the case and extension.
bool reservedName(std::string_view n) {
  std::string up;
  // Uppercases ASCII letters only, so "con" and "Con" match "CON"; other bytes pass through
  // unchanged.
  for (char c : n) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  static constexpr std::string_view fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto f : fixed)
    if (up == f) return true;
  // Exactly four characters, such as COM1 or LPT9; "COM10" is not reserved here.
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int num(std::string_view s) {
  int v = 0;
  // Callers pass only digit runs checked by isBackupName, at most four long, so the value cannot
  // overflow.
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Unix seconds of a copy's name (checked by isBackupName).
std::int64_t stampSeconds(std::string_view name) {
  // The stamp after the prefix is YYYYMMDD, then 'T' at 8, hhmmss at 9..14, and the milliseconds,
  // which are dropped. For example, "20261217T034409.123Z" gives 2026-12-17 03:44:09 UTC.
  std::string_view s = name.substr(kBackupPrefix.size());
  using namespace std::chrono;
  year_month_day d{year(num(s.substr(0, 4))), month(static_cast<unsigned>(num(s.substr(4, 2)))),
                   day(static_cast<unsigned>(num(s.substr(6, 2))))};
  auto t = sys_days(d) + hours(num(s.substr(9, 2))) + minutes(num(s.substr(11, 2))) + seconds(num(s.substr(13, 2)));
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

struct Copy {
  std::string folder, name, path;
  std::int64_t size = 0;
};

// The copies in one account folder, oldest first.
std::vector<Copy> copiesIn(const std::string& root, const std::string& folder) {
  std::vector<Copy> out;
  const std::string dir = joinPath(root, folder);
  // linkMeta is used so a link is not followed: a link is neither a folder nor a regular file and
  // is skipped.
  auto own = disk::linkMeta(dir);
  if (!own || own->kind != FileKind::folder) return out;
  auto names = disk::list(dir);
  if (!names) return out;
  for (auto& n : *names) {
    if (!isBackupName(n)) continue;
    std::string p = joinPath(dir, n);
    auto m = disk::linkMeta(p);
    if (!m || m->kind != FileKind::regular) continue;
    out.push_back({folder, std::move(n), std::move(p), m->size});
  }
  std::sort(out.begin(), out.end(), [](const Copy& a, const Copy& b) { return a.name < b.name; });
  return out;
}

std::vector<std::string> accountFolders(const std::string& root) {
  std::vector<std::string> out;
  auto names = disk::list(root);
  if (!names) return out;
  for (auto& n : *names) {
    auto m = disk::linkMeta(joinPath(root, n));
    if (m && m->kind == FileKind::folder) out.push_back(std::move(n));
  }
  // Sorted so that listBackups returns accounts in folder-name order.
  std::sort(out.begin(), out.end());
  return out;
}

// Drops the oldest copies beyond the limits, never `keep`.
void prune(const std::string& root, const std::string& keep) {
  std::vector<Copy> all;
  for (const auto& folder : accountFolders(root)) {
    auto copies = copiesIn(root, folder);
    // The copies over the per-account limit, oldest first. For example, 12 copies against a limit
    // of 10 gives extra = 2. A failed removal is ignored, and that copy is then left out of the
    // size total.
    std::size_t extra = copies.size() > kBackupsPerAccount ? copies.size() - kBackupsPerAccount : 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (i < extra && copies[i].path != keep)
        (void)disk::remove(copies[i].path);
      else
        all.push_back(std::move(copies[i]));
    }
  }
  std::int64_t total = 0;
  for (const auto& c : all) total += c.size;
  // Oldest first over every account: the names sort by time.
  std::sort(all.begin(), all.end(), [](const Copy& a, const Copy& b) { return a.name < b.name; });
  for (const auto& c : all) {
    if (total <= kBackupsTotal) break;
    if (c.path == keep) continue;
    // remove returns an Error, empty on success, so only a copy that was actually removed lowers
    // the total. For example, 70 MiB against 64 MiB: removing a 4 MiB copy and then a 3 MiB one
    // leaves 63 MiB, and the loop stops.
    if (!disk::remove(c.path)) total -= c.size;
  }
}

Error keepLocked(const std::string& root, const std::string& svPath, std::string_view bytes, SysClock::time_point now) {
  // The account is the name of the folder two levels above the file.
  const std::string account = accountOfSV(svPath);
  if (account.empty()) return Error::make("backup " + svPath + ": no account folder");
  const std::string dir = joinPath(root, encodeAccount(account));
  if (Error e = makeDirs(dir)) return e;
  // Checked after makeDirs, so a link or file already standing at that name is refused.
  if (auto m = disk::linkMeta(dir); !m || m->kind != FileKind::folder)
    return Error::make("backup " + dir + ": not a folder");
  // A name already taken (two copies in one millisecond) moves on by a millisecond.
  std::string path;
  // Tries now, then now+1 ms, and so on up to 999 ms later, until a name is free.
  for (int i = 0; i < 1000; ++i) {
    path = joinPath(dir, backupName(now + std::chrono::milliseconds(i)));
    if (!entryExists(path)) break;
  }
  if (Error e = replaceFile(path, bytes, 0600, ".tmp")) return e;
  // Prunes after the write and passes the new path as the copy to keep, so it survives even when
  // it alone exceeds the byte limit.
  prune(root, path);
  return {};
}

}  // namespace

std::string backupRoot() { return dataPath("backups"); }

std::string encodeAccount(std::string_view account) {
  std::string out;
  for (std::size_t i = 0; i < account.size(); ++i) {
    auto c = static_cast<unsigned char>(account[i]);
    // For a reserved name, only the first byte is escaped: "CON" becomes "%43ON".
    out += plainByte(c) && !(i == 0 && reservedName(account)) ? std::string(1, static_cast<char>(c)) : hex2(c);
  }
  // The result is at most 160 characters: up to 143 encoded bytes, then "~" and 16 hex digits of
  // the hash.
  if (out.size() > kNameMost) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the whole name
    for (char c : account) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::size_t cut = kNameMost - 17;
    // Steps the cut back while the byte at it or either of the two bytes before it is '%', so no
    // %XX group is split.
    while (cut > 0 && cut < out.size() && (out[cut] == '%' || out[cut - 1] == '%' || (cut > 1 && out[cut - 2] == '%')))
      --cut;
    char tail[18];
    // The buffer holds "~", 16 hex digits and the terminating NUL.
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, cut) + tail;
  }
  return out;
}

std::string decodeAccount(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // encodeAccount escapes '~', so a bare '~' only marks a cut; the hash after it cannot be
    // decoded.
    if (s[i] == '~') return out + "…";
    int a = -1, b = -1;
    // Only uppercase hex digits are read; a '%' without two of them after it is copied as it is.
    if (s[i] == '%' && i + 2 < s.size() && (a = hex(s[i + 1])) >= 0 && (b = hex(s[i + 2])) >= 0) {
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string backupName(SysClock::time_point t) {
  using namespace std::chrono;
  // The time is floored to the millisecond and split into a day and the time within it.
  // system_clock counts Unix time, so the result is UTC.
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day d{day};
  hh_mm_ss tod{ms - day};
  char buf[32];
  // Fixed widths give the 20-character stamp, so byte order equals time order for four-digit
  // years.
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                static_cast<int>(tod.subseconds().count()));
  return std::string(kBackupPrefix) + buf;
}

bool isBackupName(std::string_view name) {
  // Both the prefix and the exact length must match before any character is checked.
  if (!name.starts_with(kBackupPrefix) || name.size() != kBackupPrefix.size() + kStampSize) return false;
  std::string_view s = name.substr(kBackupPrefix.size());
  return digits(s.substr(0, 8)) && s[8] == 'T' && digits(s.substr(9, 6)) && s[15] == '.' && digits(s.substr(16, 3)) &&
         s[19] == 'Z';
}

std::string accountOfSV(const std::string& svPath) { return fileName(parentPath(parentPath(svPath))); }

Error keepBackup(const std::string& root, const std::string& svPath, std::string_view bytes, SysClock::time_point now) {
  // Serialises copying and pruning across threads, so two copies made in the same millisecond get
  // distinct names.
  std::lock_guard lock(backupMu);
  return keepLocked(root, svPath, bytes, now);
}

Error backupSVFile(const std::string& root, const std::string& svPath, SysClock::time_point now) {
  auto own = disk::meta(svPath);
  if (!own) return {};  // nothing there yet: nothing to keep
  auto bytes = readSVFile(svPath);
  if (!bytes) return bytes.error();
  return keepBackup(root, svPath, *bytes, now);
}

std::vector<SvBackupAccount> listBackups(const std::string& root) {
  std::vector<SvBackupAccount> out;
  for (const auto& folder : accountFolders(root)) {
    auto copies = copiesIn(root, folder);
    if (copies.empty()) continue;
    SvBackupAccount a{folder, decodeAccount(folder), {}};
    // copiesIn returns oldest first, so this reverse walk lists newest first.
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) a.copies.push_back({it->name, it->size, stampSeconds(it->name)});
    out.push_back(std::move(a));
  }
  return out;
}

Error restoreBackup(const std::string& root, const std::string& wow, const std::string& folder, const std::string& name,
                    SysClock::time_point now) {
  // Only names in the copy pattern are looked up, and the copy must be one of copiesIn's regular
  // files in that folder.
  if (!isBackupName(name)) return Error::make("restore: no such copy");
  std::string copyPath;
  for (const auto& c : copiesIn(root, folder))
    if (c.name == name) copyPath = c.path;
  if (copyPath.empty()) return Error::make("restore: no such copy");
  // The account by its encoded name among the game folder's accounts.
  std::string svFolder;
  const std::string accounts = joinPath(wow, "WTF/Account");
  if (auto names = disk::list(accounts)) {
    for (const auto& n : *names)
      if (encodeAccount(n) == folder) svFolder = joinPath(joinPath(accounts, n), "SavedVariables");
  }
  if (svFolder.empty() || !fileMeta(svFolder) || !fileMeta(svFolder)->isDir())
    return Error::make("restore: the account has no SavedVariables folder in the game folder");
  // The copy is read before the lock is taken, limited to kSvLimit bytes.
  auto bytes = readFile(copyPath, kSvLimit);
  if (!bytes) return bytes.error();
  const std::string target = joinPath(svFolder, "Valdrake.lua");
  // The mutex is already held here, so keepLocked is called directly; calling keepBackup would
  // lock backupMu a second time.
  std::lock_guard lock(backupMu);
  if (auto cur = disk::meta(target)) {
    if (cur->kind != FileKind::regular) return Error::make("restore " + target + ": not a regular file");
    auto old = readSVFile(target);
    if (!old) return old.error();
    // If the current file cannot be kept as a copy, the restore stops and the current file is left
    // untouched.
    if (Error e = keepLocked(root, target, *old, now)) return e;
  }
  return replaceUserFile(target, *bytes, 0644, ".vdr-tmp");
}

}  // namespace vd
