#include "logs/loglist.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "core/disk.h"
#include "core/format.h"
#include "logs/gamedir.h"
#include "logs/scanner.h"
#include "savedvars/files.h"

namespace vd {

namespace {

constexpr std::int64_t kSmallestLog = 4096;
constexpr double kMegabyte = 1048576.0;
constexpr std::int64_t kBeforeStart = 15;  // seconds a session may start before the name's time
constexpr std::int64_t kAfterWrite = 5;    // seconds a session may start after the last write
constexpr auto kStillWriting = std::chrono::seconds(120);
constexpr std::string_view kPlaceSeparator = ", ";
// What ends the folder part of a path: '/', and on Windows '\\' too.
constexpr const char* kNameCut = kPathSeparator == '/' ? "/" : "/\\";

std::string localMinute(Clock::time_point t) {
  std::time_t secs = static_cast<std::time_t>(unixSeconds(t));
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return "";
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += kPlaceSeparator;
    out += p;
  }
  return out;
}

bool twoDigits(std::string_view s, std::size_t at, int& out) {
  char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

int daysIn(int month, int year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A log file's name: "WoWCombatLog*.txt", with no NUL and no path separator
// of either system in it (such a name could not travel to the page and back
// as one file name).
bool isLogName(std::string_view n) {
  return n.size() >= 16 && n.starts_with("WoWCombatLog") && n.ends_with(".txt") &&
         n.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

// The log files of a Logs folder, paths in descending order.
std::vector<std::string> logPaths(const std::string& logsDir) {
  std::vector<std::string> out;
  auto names = disk::list(logsDir);
  if (!names) return out;
  for (std::string_view n : *names)
    if (isLogName(n)) out.push_back(joinPath(logsDir, n));
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

// Whether the file at path, in the folder whose real path is realDir, is
// there itself: not a link leading out of the folder.
bool staysIn(const std::string& path, const std::string& realDir) {
  auto own = disk::linkMeta(path);
  if (!own) return false;
  if (own->kind != FileKind::link) return true;
  auto real = disk::realPath(path);
  return real && !realDir.empty() && parentPath(*real) == realDir;
}

}  // namespace

std::string listedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp;
    std::size_t n = name[i] == '%' ? 0 : utf8Len(name, i, cp);
    if (n > 0) {
      out.append(name, i, n);
      i += n;
      continue;
    }
    auto c = static_cast<unsigned char>(name[i++]);
    out += '%';
    appendHex(out, c, true);
  }
  return out;
}

std::optional<std::string> fileNameOf(std::string_view listed) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i] != '%') {
      out += listed[i];
      continue;
    }
    if (i + 2 >= listed.size()) return std::nullopt;
    int hi = digit(listed[i + 1]), lo = digit(listed[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // One listed name per file: "%41" for "A" is not how "A" is listed.
  if (listedName(out) != listed) return std::nullopt;
  return out;
}

Result<std::string> listedLogPath(const std::string& logsDir, std::string_view listed) {
  auto refused = [&] { return fail("stat " + std::string(listed) + ": not a listed log name"); };
  auto file = fileNameOf(listed);
  if (!file || !isLogName(*file)) return refused();
  std::string path = joinPath(logsDir, *file);
  auto meta = disk::meta(path);
  if (!meta) return fail(meta.error());
  if (meta->kind != FileKind::regular) return fail("stat " + path + ": not a regular file");
  auto realDir = disk::realPath(logsDir);
  if (meta->size < kSmallestLog || !staysIn(path, realDir.value_or(""))) return refused();
  // Spelled as the folder spells it: where names ignore case, or drop a
  // trailing dot, another spelling reaches the file too.
  auto names = disk::list(logsDir);
  if (!names || std::find(names->begin(), names->end(), *file) == names->end()) return refused();
  return path;
}

OrderedJson logFileJson(const LogFile& r) {
  // Keys in the record's order, which the page and its users read.
  OrderedJson j = {{"name", r.Name}, {"sizeMB", r.SizeMB}, {"time", r.Time}, {"status", r.Status}};
  if (!r.Place.empty()) j["place"] = r.Place;
  j["kills"] = r.Kills;
  if (r.Runs != 0) j["runs"] = r.Runs;
  if (!r.Code.empty()) j["code"] = r.Code;
  if (r.Shared) j["shared"] = true;
  if (r.Skip) j["skip"] = true;
  if (r.Training) j["training"] = true;
  if (r.Addon) j["addon"] = true;
  if (r.Ready) j["ready"] = true;
  return j;
}

std::string stamp(std::int64_t size, std::int64_t mtime) { return std::to_string(size) + ":" + std::to_string(mtime); }

std::string stamp(const FileMeta& meta) { return stamp(meta.size, meta.mtime); }

std::optional<std::int64_t> logStart(std::string_view name) {
  if (name.starts_with("WoWCombatLog-")) {
    name.remove_prefix(13);
    if (name.ends_with(".txt")) name.remove_suffix(4);
  }
  // MMDDYY_HHMMSS, nothing more.
  if (name.size() != 13 || name[6] != '_') return std::nullopt;
  int mon, day, yy, hh, mm, ss;
  if (!twoDigits(name, 0, mon) || !twoDigits(name, 2, day) || !twoDigits(name, 4, yy) || !twoDigits(name, 7, hh) ||
      !twoDigits(name, 9, mm) || !twoDigits(name, 11, ss))
    return std::nullopt;
  int year = yy >= 69 ? 1900 + yy : 2000 + yy;
  if (mon < 1 || mon > 12 || day < 1 || day > daysIn(mon, year) || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  tm.tm_isdst = -1;  // the zone's rule for that date
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::vector<svSession> sessionsForLog(const std::vector<svSession>& sessions, std::string_view name,
                                      Clock::time_point mod) {
  std::vector<svSession> out;
  auto start = logStart(name);
  if (!start) return out;
  double from = static_cast<double>(*start - kBeforeStart);
  double to = static_cast<double>(unixSeconds(mod) + kAfterWrite);
  for (const auto& s : sessions)
    if (s.Start >= from && s.Start <= to) out.push_back(s);
  return out;
}

namespace {

// The scan cache key of a log: its name and stamp.
std::string scanKey(const LogFile& row, const LogMeta& meta) {
  return row.Name + "|" + stamp(meta.size, unixSeconds(meta.mod));
}

std::string logPath(const std::string& wow, const LogFile& row) {
  return joinPath(joinPath(wow, "Logs"), fileNameOf(row.Name).value_or(row.Name));
}

// annotate's part from the sessions; false when none matched, and the log
// is to be scanned instead.
bool fromSessions(LogFile& row, const std::string& svPath, const std::vector<svSession>& sessions,
                  std::optional<SvTime> svMod, const LogMeta& meta) {
  auto matched = sessionsForLog(sessions, row.Name, meta.mod);
  if (matched.empty()) return false;
  row.Addon = true;
  std::vector<std::string> places;
  for (const auto& s : matched) {
    if (!s.Place.empty() && std::find(places.begin(), places.end(), s.Place) == places.end()) places.push_back(s.Place);
    row.Kills += s.Kills;
    row.Runs += s.Runs;
    row.Shared = row.Shared || s.Shared;
    row.Training = row.Training || s.Training;
    if (row.Code.empty()) row.Code = s.Code;
  }
  row.Place = join(places);
  row.Skip = std::all_of(matched.begin(), matched.end(), [](const svSession& s) { return s.Skip; });
  row.Ready = std::all_of(matched.begin(), matched.end(), [](const svSession& s) { return s.Stopped; }) &&
              !svPath.empty() && svMod && *svMod >= meta.mod;
  return true;
}

void fromScan(LogFile& row, const scanInfo& info) {
  row.Place = join(info.places);
  row.Kills = info.kills;
}

}  // namespace

void annotate(LogFile& row, const std::string& wow, const std::string& svPath, const std::vector<svSession>& sessions,
              std::optional<SvTime> svMod, const LogMeta& meta) {
  if (!fromSessions(row, svPath, sessions, svMod, meta)) fromScan(row, scanLogInfo(logPath(wow, row), scanKey(row, meta)));
}

std::vector<LogFile> scanLogs(const Config& c, const std::string& wow, const std::string& sv, const LogListEnv& env) {
  std::vector<LogFile> rows;
  if (wow.empty()) return rows;
  auto paths = logPaths(joinPath(wow, "Logs"));
  if (paths.empty()) return rows;
  SvLoaded loaded = loadSessions(sv);
  const std::vector<svSession>& sessions = *loaded.sessions;
  Clock::time_point now = env.now ? env.now() : Clock::now();
  // The game is asked about at most once per list: it starts a process listing.
  std::optional<bool> gameRunning;
  auto running = [&] {
    if (!gameRunning) gameRunning = env.running ? env.running(wow) : wowRunning(wow);
    return *gameRunning;
  };

  std::vector<ScanJob> toScan;
  std::vector<std::size_t> scannedRows;  // the row of each job
  const std::string realLogs = disk::realPath(joinPath(wow, "Logs")).value_or("");
  for (const auto& path : paths) {
    auto st = disk::meta(path);
    if (!st || st->kind != FileKind::regular || st->size < kSmallestLog || !staysIn(path, realLogs)) continue;
    LogMeta meta{st->size, Clock::time_point(std::chrono::duration_cast<Clock::duration>(st->modified()))};
    LogFile row;
    row.Name = listedName(std::string_view(path).substr(path.find_last_of(kNameCut) + 1));
    row.SizeMB = static_cast<double>(meta.size) / kMegabyte;
    row.Time = localMinute(meta.mod);
    row.mod = meta.mod;
    row.Status = c.isUploaded(row.Name, stamp(meta.size, unixSeconds(meta.mod))) ? "uploaded" : "new";
    // The logs no session covers are scanned below, all at once.
    if (!fromSessions(row, sv, sessions, loaded.mod, meta)) {
      toScan.push_back({logPath(wow, row), scanKey(row, meta)});
      scannedRows.push_back(rows.size());
    }
    // Written in the last two minutes: still being written unless the addon
    // has closed its sessions and the game is gone.
    if (row.Status == "new" && now - meta.mod < kStillWriting && (!row.Ready || running())) row.Status = "busy";
    if (row.Status == "new" && row.Skip) row.Status = "skip";
    rows.push_back(std::move(row));
  }
  // A first list of a folder of large logs reads them side by side. The
  // status above needs nothing from the scans.
  std::vector<scanInfo> infos = scanLogInfos(toScan);
  for (std::size_t i = 0; i < infos.size(); ++i) fromScan(rows[scannedRows[i]], infos[i]);
  std::stable_sort(rows.begin(), rows.end(), [](const LogFile& a, const LogFile& b) { return a.mod > b.mod; });
  return rows;
}

std::vector<LogFile> scanLogs(const Config& c, const LogListEnv& env) {
  std::string wow = c.WoW();
  return scanLogs(c, wow, newestSV(wow), env);
}

}  // namespace vd
