/*
 * Tests the combat log listing. It covers reading a start time from a log's name in local time,
 * picking the addon sessions that fall in a log's time window, and building one row per log whose
 * status and content come either from those sessions or from a cached scan of the file. It also
 * covers the round trip between file names and listed names. Each test pins the time zone with
 * Zone and supplies the clock and the running-game check through LogListEnv, so results do not
 * depend on the machine. Logs are placed in a TempDir with chosen modification times, because
 * scanLogs reads size and mtime for both status and scan caching.
 */
#include "logs/loglist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "logs/scanner.h"
#include "tests/support/files.h"
#include "tests/logs/sv.h"
#include "tools/gen_combatlog/combatlog_gen.h"

namespace vd {
namespace {

using test::put;
using test::setMtime;
using test::TempDir;

// tzset makes the C library read TZ again, so later local-time conversions use the zone just set
// rather than the one it loaded before.
void resetZone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

// Runs a test in one time zone and restores the old one afterwards.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // Only a TZ that was set is saved. An unset one leaves old_ empty, so the destructor unsets TZ
    // instead of setting it to an empty string.
    if (const char* o = std::getenv("TZ")) old_ = o;
    test::setEnv("TZ", tz);
    resetZone();
  }
  ~Zone() {
    // Restores the saved zone and then rereads it, so a test's zone never leaks into the next
    // test.
    if (old_) test::setEnv("TZ", *old_);
    else test::unsetEnv("TZ");
    resetZone();
  }

 private:
  // The TZ value from before construction, or empty when TZ was unset.
  std::optional<std::string> old_;
};

constexpr std::int64_t kNameTime = 1710100800;  // 2024-03-10 20:00:00 UTC, the name below
const std::string kLog = "WoWCombatLog-031024_200000.txt";
// The tests' fixed clock, one hour after the name's time. Ages of the last write are measured back
// from it, so age 3000 puts the mtime at kNameTime + 600.
constexpr std::int64_t kNow = kNameTime + 3600;

// Adds the nanoseconds after casting them to the clock's own tick, so a fraction survives:
// at(kNameTime + 600, 900000000) lies 0.9 s past the whole second.
Clock::time_point at(std::int64_t sec, long nsec = 0) {
  return Clock::time_point(std::chrono::seconds(sec)) +
         std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nsec));
}

TEST(LogStart, NamesAndTheirTimes) {
  Zone utc("UTC");
  // Names are read as month, day, two-digit year, then hours, minutes and seconds. want is nullopt
  // where the name must be refused.
  struct Case {
    std::string name;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"WoWCombatLog-030924_210512.txt", 1710018312},
      {"030924_210512", 1710018312},  // the prefix and suffix are optional
      {"WoWCombatLog-022924_000000.txt", 1709164800},  // a leap day
      {"WoWCombatLog-010170_000000.txt", 0},
      {"WoWCombatLog-123169_235959.txt", -1},        // 69 is 1969
      {"WoWCombatLog-123168_235959.txt", 3124223999},  // 68 is 2068
      {"WoWCombatLog-133024_210512.txt", std::nullopt},  // month 13
      {"WoWCombatLog-022923_000000.txt", std::nullopt},  // no 29 February in 2023
      {"WoWCombatLog-043024_000000.txt", 1714435200},
      {"WoWCombatLog-043124_000000.txt", std::nullopt},
      {"WoWCombatLog-000124_000000.txt", std::nullopt},
      {"WoWCombatLog-030024_000000.txt", std::nullopt},
      {"WoWCombatLog-030924_240000.txt", std::nullopt},
      {"WoWCombatLog-030924_216000.txt", std::nullopt},
      {"WoWCombatLog-030924_210560.txt", std::nullopt},
      {"WoWCombatLog-030924_210512-2.txt", std::nullopt},  // text after the seconds
      {"WoWCombatLog-030924-210512.txt", std::nullopt},
      {"WoWCombatLog-03a924_210512.txt", std::nullopt},
      {"WoWCombatLog-030924_210512.TXT", std::nullopt},
      {"WoWCombatLog.txt", std::nullopt},
      {"", std::nullopt},
  };
  // Under UTC the wanted values are plain epoch seconds of the name's date and time. For example,
  // 030924_210512 is 2024-03-09 21:05:12.
  for (const auto& c : cases) EXPECT_EQ(logStart(c.name), c.want) << c.name;

  // The time in the name is local time, with the zone's summer rule.
  Zone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  // CET in March is UTC+1 because summer time begins on the last Sunday of March, so the same wall
  // time is 3600 s earlier. In July CEST is UTC+2, hence 7200.
  EXPECT_EQ(logStart("WoWCombatLog-030924_210512.txt"), 1710018312 - 3600);
  EXPECT_EQ(logStart("WoWCombatLog-070124_120000.txt"), 1719835200 - 7200);
}

TEST(SessionsForLog, WindowBounds) {
  Zone utc("UTC");
  // With the fraction dropped, the last write is kNameTime + 600. The window then runs from
  // kNameTime - 15 to kNameTime + 605, both ends included.
  Clock::time_point mod = at(kNameTime + 600, 900000000);  // the fraction is dropped
  auto s = [](double start) {
    svSession x;
    x.Start = start;
    return x;
  };
  // Starts of -16, -15.5, +605.5 and +606 fall just outside the window's two ends, while -15 and
  // +605 sit exactly on them.
  std::vector<svSession> all = {s(kNameTime - 16), s(kNameTime - 15), s(kNameTime + 300), s(kNameTime + 605),
                                s(kNameTime + 605.5), s(kNameTime + 606), s(kNameTime - 15.5)};
  auto got = sessionsForLog(all, kLog, mod);
  std::vector<double> starts;
  for (const auto& x : got) starts.push_back(x.Start);
  // Kept sessions come back in the order they were given, not sorted.
  EXPECT_EQ(starts, (std::vector<double>{kNameTime - 15, kNameTime + 300, kNameTime + 605}));
  // A name that yields no valid time matches no session, whatever the sessions' starts are.
  EXPECT_TRUE(sessionsForLog(all, "WoWCombatLog-133024_200000.txt", mod).empty());
  EXPECT_TRUE(sessionsForLog(all, "WoWCombatLog.txt", mod).empty());
}

// Combat log text that a scan reads as place "Scanned Zone" with 2 kills,
// padded to `size` bytes.
std::string scannedLog(std::size_t size) {
  // The two ENCOUNTER_END lines with 1 in the fifth field are the 2 kills.
  std::string s = "3/10 20:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n"
                  "3/10 20:00:01.000  ZONE_CHANGE,409,\"Scanned Zone\",9\n"
                  "3/10 20:10:00.000  ENCOUNTER_END,663,\"Lucifron\",9,40,1,120000\n"
                  "3/10 20:20:00.000  ENCOUNTER_END,664,\"Magmadar\",9,40,1,90000\n";
  std::string filler = "3/10 20:30:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,0x0\n";
  while (s.size() + filler.size() <= size) s += filler;
  // Filler lines are added while a whole one still fits, and the rest is padded with '#'. The
  // result is therefore exactly size bytes, as long as size covers the four header lines.
  s.append(size - s.size(), '#');
  return s;
}

// One row of the status table. The defaults describe an old log written 3000 s before kNow, not
// uploaded, with an empty SavedVariables file saved 10 s after the log.
struct StatusCase {
  const char* what;
  std::int64_t age = 3000;              // seconds between the last write and now
  std::vector<test::Session> sessions = {};  // in the newest SavedVariables file
  std::int64_t svAfter = 10;            // SavedVariables time minus the log's (seconds)
  bool noSv = false;                    // no SavedVariables file at all
  bool running = false;
  std::string uploaded = "";  // "same": the present stamp; "old": an earlier stamp
  std::string name = kLog;
  Json want;  // the row without name, sizeMB and time
};

TEST(ScanLogs, StatusAndContent) {
  Zone utc("UTC");
  using S = test::Session;
  const double t0 = kNameTime;
  const Json scanned = {{"kills", 2}, {"place", "Scanned Zone"}};
  // Adds a status to a copy of the scan's content, for rows whose content comes from the file
  // rather than from sessions.
  auto with = [](Json j, std::string status) {
    j["status"] = std::move(status);
    return j;
  };
  // Under 120 s since the last write counts as recent: age 119 is busy and 120 is not. In these
  // cases, matched sessions replace the scan's place and kills and add addon. ready shows only
  // where every matched session is stopped and SavedVariables was saved no earlier than the log.
  StatusCase cases[] = {
      {.what = "old log, no sessions: scanned", .want = with(scanned, "new")},
      {.what = "uploaded and unchanged", .uploaded = "same", .want = with(scanned, "uploaded")},
      {.what = "grown after its upload", .uploaded = "old", .want = with(scanned, "new")},
      {.what = "grown after its upload, being written", .age = 30, .uploaded = "old", .want = with(scanned, "busy")},
      {.what = "recent, no session matches", .age = 30, .want = with(scanned, "busy")},
      {.what = "recent, a session still open",
       .age = 30,
       .sessions = {S{.start = t0 + 5, .stopped = false, .place = "A"}},
       .want = {{"status", "busy"}, {"place", "A"}, {"kills", 0}, {"runs", 1}, {"addon", true}}},
      {.what = "recent, closed, saved after, game gone",
       .age = 30,
       .sessions = {S{.start = t0 + 5, .place = "A"}},
       .want = {{"status", "new"}, {"place", "A"}, {"kills", 0}, {"runs", 1}, {"addon", true}, {"ready", true}}},
      {.what = "recent, closed, saved after, game running",
       .age = 30,
       .sessions = {S{.start = t0 + 5, .place = "A"}},
       .running = true,
       .want = {{"status", "busy"}, {"place", "A"}, {"kills", 0}, {"runs", 1}, {"addon", true}, {"ready", true}}},
      {.what = "recent, closed, saved at the same moment",
       .age = 30,
       .sessions = {S{.start = t0 + 5}},
       .svAfter = 0,
       .want = {{"status", "new"}, {"kills", 0}, {"addon", true}, {"ready", true}}},
      {.what = "recent, closed, saved before the log's last write",
       .age = 30,
       .sessions = {S{.start = t0 + 5}},
       .svAfter = -1,
       .want = {{"status", "busy"}, {"kills", 0}, {"addon", true}}},
      {.what = "written 120 s ago, game running",
       .age = 120,
       .sessions = {S{.start = t0 + 5, .stopped = false}},
       .running = true,
       .want = {{"status", "new"}, {"kills", 0}, {"addon", true}}},
      {.what = "written 119 s ago",
       .age = 119,
       .sessions = {S{.start = t0 + 5, .stopped = false}},
       .want = {{"status", "busy"}, {"kills", 0}, {"addon", true}}},
      {.what = "every session skipped",
       .sessions = {S{.start = t0 + 5, .skip = true}, S{.start = t0 + 300, .skip = true}},
       .want = {{"status", "skip"}, {"kills", 0}, {"addon", true}, {"ready", true}, {"skip", true}}},
      {.what = "only some sessions skipped",
       .sessions = {S{.start = t0 + 5, .skip = true}, S{.start = t0 + 300}},
       .want = {{"status", "new"}, {"kills", 0}, {"addon", true}, {"ready", true}}},
      {.what = "busy wins over skip",
       .age = 30,
       .sessions = {S{.start = t0 + 5, .stopped = false, .skip = true}},
       .want = {{"status", "busy"}, {"kills", 0}, {"addon", true}, {"skip", true}}},
      {.what = "places once, sums, first code, flags",
       .sessions = {S{.start = t0 + 5, .place = "A", .kills = 2, .shared = true},
                    S{.start = t0 + 200, .place = "A", .kills = 1, .code = "RUN1", .runs = 2},
                    S{.start = t0 + 400, .place = "B", .code = "RUN2", .training = true}},
       .want = {{"status", "new"}, {"place", "A, B"}, {"kills", 3}, {"runs", 4}, {"code", "RUN1"}, {"shared", true},
                {"training", true}, {"addon", true}, {"ready", true}}},
      {.what = "session 15 s before the name's time belongs",
       .sessions = {S{.start = t0 - 15, .place = "Early"}},
       .want = {{"status", "new"}, {"place", "Early"}, {"kills", 0}, {"runs", 1}, {"addon", true}, {"ready", true}}},
      {.what = "session 16 s before does not", .sessions = {S{.start = t0 - 16, .place = "Early"}},
       .want = with(scanned, "new")},
      {.what = "session 5 s after the last write belongs",
       .sessions = {S{.start = kNow - 3000 + 5, .place = "Late"}},
       .want = {{"status", "new"}, {"place", "Late"}, {"kills", 0}, {"runs", 1}, {"addon", true}, {"ready", true}}},
      {.what = "session 6 s after does not", .sessions = {S{.start = kNow - 3000 + 6, .place = "Late"}},
       .want = with(scanned, "new")},
      {.what = "name without a time matches no session",
       .sessions = {S{.start = t0 + 5, .place = "A"}},
       .name = "WoWCombatLog-133024_200000.txt",
       .want = with(scanned, "new")},
      {.what = "no SavedVariables file: never ready", .age = 30, .noSv = true, .want = with(scanned, "busy")},
  };
  int n = 0;
  for (const auto& c : cases) {
    TempDir t;
    std::string wow = t / "_forever_";
    // A size of its own per case, so that no case reads another's cached scan.
    std::string log = put(wow + "/Logs/" + c.name, scannedLog(8192 + static_cast<std::size_t>(n++)));
    // The log's last write, c.age seconds before the fixed clock.
    std::int64_t mod = kNow - c.age;
    setMtime(log, mod);
    std::string sv;
    if (!c.noSv) {
      sv = put(wow + "/WTF/Account/ACC/SavedVariables/Valdrake.lua", test::svText(c.sessions));
      // The SavedVariables time is set relative to the log's, so svAfter alone decides whether it
      // was saved after, at or before the last write.
      setMtime(sv, mod + c.svAfter);
    }
    auto cfg = Config::fromJson("{}");
    std::int64_t size = static_cast<std::int64_t>(test::slurp(log).size());
    // A "same" stamp matches the file as it stands. An "old" one is 100 bytes smaller and 60 s
    // older, as if the log grew after its upload.
    if (c.uploaded == "same") cfg->markUploaded(c.name, stamp(size, mod));
    if (c.uploaded == "old") cfg->markUploaded(c.name, stamp(size - 100, mod - 60));
    cfg->setWoW(wow);

    int asked = 0;
    // The env gives a fixed now and answers whether the game runs in the given folder, counting
    // each question.
    LogListEnv env{[] { return at(kNow); }, [&](const std::string& folder) {
                     EXPECT_EQ(folder, wow);
                     ++asked;
                     return c.running;
                   }};
    auto rows = scanLogs(*cfg, env);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    // name, sizeMB and time are checked in the listing test. Erasing them leaves only the status
    // and content fields that c.want lists.
    Json got = logFileJson(rows[0]);
    EXPECT_EQ(got["name"], c.name);
    got.erase("name");
    got.erase("sizeMB");
    got.erase("time");
    EXPECT_EQ(got, c.want) << c.what;
    // The game is asked about only for a row that is new, recent and ready.
    EXPECT_EQ(asked, c.age < 120 && rows[0].Ready && c.uploaded != "same" ? 1 : 0) << c.what;
  }
}

TEST(ScanLogs, ListingSizeOrderAndFields) {
  Zone utc("UTC");
  TempDir t;
  std::string logs = t / "_forever_/Logs";
  auto log = [&](const std::string& name, std::size_t size, std::int64_t mod) {
    setMtime(put(logs + "/" + name, scannedLog(size)), mod);
  };
  // 4095 bytes falls below the smallest listed size, while the 4096-byte log below is listed.
  log("WoWCombatLog-030924_210512.txt", 4095, kNow - 100000);  // too small
  log("WoWCombatLog-030924_220000.txt", 4096, kNameTime - 7200);
  log("WoWCombatLog-031024_180000.txt", 5242880, kNameTime - 7200);  // same time: descending name
  log("WoWCombatLog.txt", 3u << 20, kNameTime);                      // newest
  log("WoWCombatLog-old.txt", 4096, 1000000000);
  // Names with another prefix or suffix are left out, and so is a folder with a log-like name.
  log("NotACombatLog.txt", 8192, kNow);
  log("WoWCombatLog-x.txt.bak", 8192, kNow);
  test::mkdirs(logs + "/WoWCombatLog-folder.txt");

  auto cfg = Config::fromJson("{}");
  cfg->setWoW(t / "_forever_");
  LogListEnv env{[] { return at(kNow); }, [](const std::string&) { return false; }};
  auto rows = scanLogs(*cfg, env);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.Name);
  // Rows come newest modification time first. The log whose mtime is 1000000000 comes last, and
  // the too-small and non-log entries are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"WoWCombatLog.txt", "WoWCombatLog-031024_180000.txt",
                                             "WoWCombatLog-030924_220000.txt", "WoWCombatLog-old.txt"}));
  ASSERT_EQ(rows.size(), 4u);
  // 5242880 bytes shows as sizeMB 5.0, and time is the mtime in local time to the minute. With no
  // sessions, status and content come from the scan.
  EXPECT_EQ(Json(logFileJson(rows[1])), (Json{{"name", "WoWCombatLog-031024_180000.txt"},
                                        {"sizeMB", 5.0},
                                        {"time", "2024-03-10 18:00"},
                                        {"status", "new"},
                                        {"place", "Scanned Zone"},
                                        {"kills", 2}}));
  // sizeMB is the byte count over 1048576, with no rounding.
  EXPECT_DOUBLE_EQ(rows[2].SizeMB, 4096.0 / 1048576.0);
  EXPECT_EQ(rows[3].Time, "2001-09-09 01:46");
  // mod carries the file's own modification time as a clock point.
  EXPECT_EQ(rows[0].mod, at(kNameTime));

  // No game folder: nothing, and no folder is looked at.
  cfg->setWoW("");
  EXPECT_TRUE(scanLogs(*cfg, env).empty());
  // A game folder without Logs: nothing either.
  cfg->setWoW(t / "elsewhere");
  EXPECT_TRUE(scanLogs(*cfg, env).empty());
}

TEST(ScanLogs, ScanIsCachedByNameSizeAndTime) {
  TempDir t;
  std::string wow = t / "_forever_";
  std::string log = wow + "/Logs/WoWCombatLog-cachekey.txt";
  auto write = [&](const std::string& zones, std::int64_t mod) {
    // Both contents have the same length, so only the mtime tells one write from another.
    put(log, zones + std::string(5000, '.') + "\n");
    setMtime(log, mod);
  };
  auto cfg = Config::fromJson("{}");
  cfg->setWoW(wow);
  LogListEnv env{[] { return at(kNow); }, [](const std::string&) { return false; }};
  auto place = [&] { return scanLogs(*cfg, env).at(0).Place; };

  write("x  ZONE_CHANGE,1,\"Aaa\",0\n", 1600000000);
  EXPECT_EQ(place(), "Aaa");
  // Same name, size and time: the cached scan stands.
  write("x  ZONE_CHANGE,1,\"Bbb\",0\n", 1600000000);
  EXPECT_EQ(place(), "Aaa");
  // Another time, or another size, is another log state.
  write("x  ZONE_CHANGE,1,\"Bbb\",0\n", 1600000001);
  EXPECT_EQ(place(), "Bbb");
  // A longer file at the same time is a new state. Both zones appear, joined with a comma in the
  // order first seen.
  write("x  ZONE_CHANGE,1,\"Bbb\",0\nx  ZONE_CHANGE,2,\"Ccc\",0\n", 1600000001);
  EXPECT_EQ(place(), "Bbb, Ccc");
}

// The logs no session covers are scanned side by side; each row gets what a
// plain read of its own file finds, whatever the logs hold: long lines, CRLF,
// no line feed at the end, nothing of interest, generated runs.
TEST(ScanLogs, SideBySideScansEqualOneByOne) {
  TempDir t;
  std::string wow = t / "_forever_";
  std::string logs = wow + "/Logs/";
  const std::string pad(5000, '.');
  put(logs + "WoWCombatLog-side-a.txt", "x  ZONE_CHANGE,1,\"Aaa\",0\r\nx  ENCOUNTER_END,1,\"B\",9,40,1\r\n" + pad + "\n");
  put(logs + "WoWCombatLog-side-b.txt", std::string(3u << 20, 'y') + "  ZONE_CHANGE,1,\"Hidden\",0\nx  ZONE_CHANGE,2,\"Bbb\",0\n" + pad);
  put(logs + "WoWCombatLog-side-c.txt", pad + "\n");
  put(logs + "WoWCombatLog-side-d.txt", "x  ENCOUNTER_END,1,\"B\",9,40,1\nx  ZONE_CHANGE,0,\"No\",0\n" + pad + "\nx  ZONE_CHANGE,3,\"Ccc\"");
  // Four generated logs of 300000, 600000, 1200000 and 2400000 bytes, every second one with CRLF
  // line ends.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(gen::writeCombatLog(logs + "WoWCombatLog-side-gen" + std::to_string(i) + ".txt",
                                    {.seed = static_cast<std::uint64_t>(7 + i), .bytes = 300000u << i, .fillerPerEncounter = 500, .crlf = i % 2 == 1}));
  auto cfg = Config::fromJson("{}");
  LogListEnv env{[] { return at(kNow); }, [](const std::string&) { return false; }};
  // Here the game folder is passed directly, so the empty config needs no setWoW.
  auto rows = scanLogs(*cfg, wow, "", env);
  // The four hand-made logs plus the four generated ones.
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    // A read of the file alone gives the reference place list and kill count for its row.
    LogRead one = readLogInfo(logs + row.Name);
    ASSERT_TRUE(one.complete) << row.Name;
    std::string joined;
    // Places are joined with a comma and a space, the same way a row's Place is built.
    for (const auto& p : one.info.places) joined += (joined.empty() ? "" : ", ") + p;
    EXPECT_EQ(row.Place, joined) << row.Name;
    EXPECT_EQ(row.Kills, one.info.kills) << row.Name;
  }
  // The hand-made cases differ, so a row that took another log's result shows.
  EXPECT_EQ(rows.back().Place, "Aaa");
}

// Every file name has one listed name that is valid UTF-8 and leads back to
// it; texts that no file name gives lead nowhere.
TEST(ListedName, RoundTripsAndRefusals) {
  const std::pair<std::string, std::string> names[] = {
      {"WoWCombatLog-030924_210512.txt", "WoWCombatLog-030924_210512.txt"},
      {"WoWCombatLog-\xC3\xA9t\xC3\xA9.txt", "WoWCombatLog-\xC3\xA9t\xC3\xA9.txt"},  // UTF-8 "été" stays
      {"WoWCombatLog-\xE9t\xE9.txt", "WoWCombatLog-%E9t%E9.txt"},                      // Latin-1 "été"
      {"WoWCombatLog-100%.txt", "WoWCombatLog-100%25.txt"},
      {"WoWCombatLog-%E9.txt", "WoWCombatLog-%25E9.txt"},  // cannot clash with the Latin-1 byte
      {"a\xC3(\xED\xA0\x80\xF4\x90\x80\x80", "a%C3(%ED%A0%80%F4%90%80%80"},  // cut, surrogate, above U+10FFFF
  };
  for (const auto& [file, listed] : names) {
    // Each file name must list as the given text, and that text must map back to the exact bytes.
    EXPECT_EQ(listedName(file), listed);
    EXPECT_EQ(fileNameOf(listed), file) << listed;
  }
  // Each of these texts is refused. Among them are a cut escape, non-hex digits, lowercase hex,
  // and escapes such as %41 and %C3%A9 of bytes that listedName leaves as they are.
  for (std::string_view odd : {"%", "a%4", "a%zz", "%e9", "%41", "a%2F", "%C3%A9"})
    EXPECT_EQ(fileNameOf(odd), std::nullopt) << odd;
}

TEST(Stamp, SizeAndWholeSeconds) {
  // A stamp is the size and the whole-second mtime, joined by a colon.
  EXPECT_EQ(stamp(5242880, 1710014712), "5242880:1710014712");
  // The FileMeta overload gives the same form, so zero size and time give "0:0".
  EXPECT_EQ(stamp(FileMeta{0, 0}), "0:0");
}

}  // namespace
}  // namespace vd
