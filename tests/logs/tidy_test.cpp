// The log folder's clean-up: what it touches and what it never touches, the
// space figures, the compressed files, and a stop at any step.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "core/kill_points.h"
#include "logs/loglist.h"
#include "logs/tidy.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vd {
namespace {

using test::put;

constexpr std::int64_t kNow = 1765940000;  // the clock of the in-process tests
constexpr std::int64_t kDay = 86400;

// Builds exactly size bytes: a header line, then damage lines tagged with fill. Two logs that
// differ only in fill have equal sizes but different content.
std::string logText(std::size_t size, char fill) {
  std::string s = "12/12 20:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n";
  while (s.size() < size) s += std::string("12/12 20:30:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,") + fill + "\n";
  // The cut may end the text in the middle of a line; the tests only rely on the byte count and
  // the exact content.
  s.resize(size);
  return s;
}

// The whole content of a gzip file, read with zlib.
std::string gunzip(const std::string& path) {
  std::string packed = test::slurp(path), out(1 << 16, '\0'), all;
  z_stream z{};
  // Window bits 31 (15 plus 16) make zlib expect a gzip header and trailer rather than a bare zlib
  // stream.
  if (inflateInit2(&z, 31) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Inflates in 64 KiB chunks until the stream ends or an error stops it. Input that is cut short
  // or is not gzip ends with a code other than Z_STREAM_END and gives an empty string.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    all.append(out.data(), out.size() - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? all : "";
}

// A temporary game folder with a Logs subfolder, plus an upload record that config() hands to a
// Config.
struct Folder {
  test::TempDir dir;
  // wow is declared first, so logs can copy its Logs path here; the constructor then moves wow up
  // to the game folder, the parent of Logs.
  std::string wow = test::mkdirs(dir / "_forever_/Logs"), logs = wow;
  Json uploaded = Json::object();
  Folder() { wow = parentPath(logs); }
  // A log of `size` bytes, `days` old; recorded as uploaded when asked.
  std::string log(const std::string& name, std::size_t size, std::int64_t ageSeconds, bool up, std::int64_t now = kNow) {
    std::string p = put(joinPath(logs, name), logText(size, 'a'));
    test::setMtime(p, now - ageSeconds);
    // The record pairs the listed name with a stamp of size and modification time, so the test's
    // grown log, changed in size afterwards, no longer matches it.
    if (up) uploaded[listedName(name)] = stamp(static_cast<std::int64_t>(size), now - ageSeconds);
    return p;
  }
  // Built from the record as it stands at the call, so a log added later is not in a Config made
  // earlier.
  std::unique_ptr<Config> config() const { return Config::fromJson(Json{{"wow", wow}, {"uploaded", uploaded}}.dump()); }
};

Clock::time_point at(std::int64_t sec) { return Clock::time_point(std::chrono::seconds(sec)); }

TEST(TidyLogs, WhatIsAndIsNotTouched) {
  Folder f;
  const std::string old = "WoWCombatLog-010125_200000.txt";
  struct Case {
    std::string what, name;
    std::size_t size;
    std::int64_t age;
    bool uploaded, touched;
  };
  // touched marks what a 30-day limit plans and deletes: only uploaded logs with a combat-log name
  // that are at least 30 days old. Exactly 30 days counts, and 29 days does not.
  const std::vector<Case> cases = {
      {"uploaded, 40 days old", "WoWCombatLog-010125_200000.txt", 3000, 40 * kDay, true, true},
      {"uploaded, exactly 30 days old", "WoWCombatLog-020125_200000.txt", 3100, 30 * kDay, true, true},
      {"uploaded, named by the game without a time", "WoWCombatLog.txt", 3200, 50 * kDay, true, true},
      {"not uploaded, 40 days old", "WoWCombatLog-030125_200000.txt", 3300, 40 * kDay, false, false},
      {"uploaded, 29 days old", "WoWCombatLog-040125_200000.txt", 3400, 29 * kDay, true, false},
      {"uploaded, written a minute ago", "WoWCombatLog-050125_200000.txt", 3500, 60, true, false},
      {"uploaded, not named like a combat log", "notes.txt", 3600, 40 * kDay, true, false},
      {"uploaded, another extension", "WoWCombatLog-060125_200000.txt.bak", 3700, 40 * kDay, true, false},
  };
  std::int64_t logBytes = 0, uploadedBytes = 0, touchedBytes = 0;
  int logs = 0, uploaded = 0;
  for (const auto& c : cases) {
    f.log(c.name, c.size, c.age, c.uploaded);
    // Only names that isCombatLogName accepts enter the expected figures. notes.txt and the .bak
    // file exist on disk but are not counted.
    if (!isCombatLogName(c.name)) continue;
    ++logs;
    logBytes += static_cast<std::int64_t>(c.size);
    if (c.uploaded) {
      ++uploaded;
      uploadedBytes += static_cast<std::int64_t>(c.size);
    }
    if (c.touched) touchedBytes += static_cast<std::int64_t>(c.size);
  }
  // Uploaded, then changed since: its stamp no longer matches the record.
  const std::string grown = f.log("WoWCombatLog-070125_200000.txt", 3800, 40 * kDay, true);
  // Rewritten one byte longer with other content, and its time put back, so only the size differs
  // from the record. It counts as a log but not as uploaded.
  put(grown, logText(3801, 'b'));
  test::setMtime(grown, kNow - 40 * kDay);
  ++logs;
  logBytes += 3801;
  // Not regular files, or links, though named like one.
  test::mkdirs(joinPath(f.logs, "WoWCombatLog-080125_200000.txt"));
#ifndef _WIN32
  // The link leads outside the Logs folder and has a matching upload record, so the plan can
  // exclude it only because it is a link. The fifo beside it has a log name but is not a regular
  // file.
  const std::string outside = put(f.dir / "outside.txt", logText(3900, 'c'));
  test::setMtime(outside, kNow - 40 * kDay);
  std::filesystem::create_symlink(outside, joinPath(f.logs, "WoWCombatLog-090125_200000.txt"));
  f.uploaded["WoWCombatLog-090125_200000.txt"] = stamp(3900, kNow - 40 * kDay);
  ASSERT_EQ(::mkfifo(joinPath(f.logs, "WoWCombatLog-100125_200000.txt").c_str(), 0600), 0);
#endif
  // A compressed log beside: counted, never touched.
  const std::string gz = put(joinPath(f.logs, "WoWCombatLog-311224_200000.txt.gz"), "not really gzip");
  // Ninety days old and not valid gzip: its 15 bytes count as compressed space by size alone, and
  // it is never planned.
  test::setMtime(gz, kNow - 90 * kDay);

  auto c = f.config();
  Config::TidySetting t;
  t.days = 30;
  // The last argument says whether the game is running; false means the newest log is not held
  // back.
  TidySurvey s = surveyLogs(*c, f.wow, t, at(kNow), false);
  EXPECT_EQ(s.space.logs, logs);
  EXPECT_EQ(s.space.logBytes, logBytes);
  EXPECT_EQ(s.space.uploaded, uploaded);
  EXPECT_EQ(s.space.uploadedBytes, uploadedBytes);
  EXPECT_EQ(s.space.compressed, 1);
  EXPECT_EQ(s.space.compressedBytes, 15);
  EXPECT_EQ(s.itemBytes, touchedBytes);
  std::vector<std::string> touched;
  for (const auto& i : s.items) touched.push_back(fileName(i.path));
  // Oldest modification time first: 50, 40, then 30 days.
  EXPECT_EQ(touched, (std::vector<std::string>{"WoWCombatLog.txt", "WoWCombatLog-010125_200000.txt",
                                               "WoWCombatLog-020125_200000.txt"}))
      << "oldest first";

  // Deleting frees exactly the planned bytes and touches nothing else.
  t.action = "delete";
  t.days = 30;
  // Same setting and clock as the survey, so the delete must match its plan: three files, their
  // bytes, and nothing else.
  TidyResult r = tidyLogs(*c, f.wow, t, at(kNow), false);
  EXPECT_EQ(r.done, 3);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.freed, touchedBytes);
  for (const auto& cs : cases) EXPECT_EQ(entryExists(joinPath(f.logs, cs.name)), !cs.touched) << cs.what;
  EXPECT_TRUE(entryExists(grown));
  EXPECT_EQ(test::slurp(gz), "not really gzip");
#ifndef _WIN32
  EXPECT_EQ(test::slurp(outside), logText(3900, 'c')) << "a link's target is never touched";
#endif
}

// While the game runs, the newest log is the one it may hold open: it stays.
TEST(TidyLogs, TheNewestLogStaysWhileTheGameRuns) {
  Folder f;
  f.log("WoWCombatLog-010125_200000.txt", 3000, 40 * kDay, true);
  f.log("WoWCombatLog-020125_200000.txt", 3000, 35 * kDay, true);
  auto c = f.config();
  Config::TidySetting t;
  // The default setting's day limit plans both logs, at 40 and 35 days.
  EXPECT_EQ(surveyLogs(*c, f.wow, t, at(kNow), false).items.size(), 2u);
  // With the game running, the newest log (35 days) leaves the plan and only the 40-day one
  // remains.
  auto running = surveyLogs(*c, f.wow, t, at(kNow), true).items;
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(fileName(running[0].path), "WoWCombatLog-010125_200000.txt");
}

TEST(TidyLogs, CompressKeepsTheLogKnownAndOutOfTheList) {
  Folder f;
  const std::string p = f.log("WoWCombatLog-010125_200000.txt", 200000, 40 * kDay, true);
  const std::string keep = f.log("WoWCombatLog-020125_200000.txt", 5000, 40 * kDay, false);
  const std::string text = test::slurp(p);
  auto c = f.config();
  Config::TidySetting t;
  // A default setting compresses: the uploaded 40-day log becomes a .gz, and the log that was
  // never uploaded stays as it is.
  TidyResult r = tidyLogs(*c, f.wow, t, at(kNow), false);
  ASSERT_EQ(r.done, 1);
  EXPECT_FALSE(entryExists(p));
  // The temporary name must not be left behind once the compressed copy has its final .gz name.
  EXPECT_FALSE(entryExists(p + ".gz.vdr-tmp"));
  ASSERT_TRUE(entryExists(p + ".gz"));
  EXPECT_EQ(gunzip(p + ".gz"), text);
  auto m = disk::meta(p + ".gz");
  ASSERT_TRUE(m);
  // If the .gz came to 4000 bytes, for example, freed would be 196000.
  EXPECT_EQ(r.freed, 200000 - m->size) << "exact: the log's size less the compressed file's";
  EXPECT_EQ(m->mtime, kNow - 40 * kDay) << "the compressed file keeps the log's time";
  EXPECT_TRUE(c->isUploaded("WoWCombatLog-010125_200000.txt", stamp(200000, kNow - 40 * kDay)))
      << "the upload record stays";
  // The list shows logs that can be uploaded; the compressed one is not offered.
  auto rows = scanLogs(*c, f.wow, "", {.now = [] { return at(kNow); }, .running = [](const std::string&) { return false; }});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, fileName(keep));
  TidySurvey s = surveyLogs(*c, f.wow, t, at(kNow), false);
  EXPECT_EQ(s.space.compressed, 1);
  EXPECT_EQ(s.space.compressedBytes, m->size);
  EXPECT_TRUE(s.items.empty()) << "never offered again";
}

// A .gz that the tidy did not write is never replaced. The compress counts as failed, and both
// files keep their bytes.
TEST(TidyLogs, AForeignGzBesideKeepsTheLog) {
  Folder f;
  const std::string p = f.log("WoWCombatLog-010125_200000.txt", 5000, 40 * kDay, true);
  put(p + ".gz", "something else");
  auto c = f.config();
  TidyResult r = tidyLogs(*c, f.wow, Config::TidySetting{}, at(kNow), false);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(test::slurp(p), logText(5000, 'a'));
  EXPECT_EQ(test::slurp(p + ".gz"), "something else");
}

// Through the driver built with the test seams: a read-back that differs,
// and a stop after each step of the compression.
class TidyDriver : public ::testing::Test {
 protected:
  test::TempDir data;
  Folder f;
  std::string p;
  std::string text;
  // The spawned program reads the real clock, so these logs are aged against the current time
  // rather than kNow.
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  TidyDriver() {
    p = f.log("WoWCombatLog-010125_200000.txt", 300000, 40 * kDay, true, now);
    text = test::slurp(p);
    // The spawned program finds this config.json through VALDRAKE_DATA_DIR, which run() sets.
    test::spit(data / "config.json", Json{{"wow", f.wow}, {"uploaded", f.uploaded}}.dump());
  }
  // Feeds input to the headless test build, one request per line, with the data folder added to
  // the caller's environment. The result carries the exit status, stdout and stderr.
  test::RunResult run(const std::string& input, const std::map<std::string, std::string>& env = {}) {
    return test::runProgram(test::binPath("valdrake-headless-testkey"), {}, input,
                            [&] {
                              auto e = env;
                              e["VALDRAKE_DATA_DIR"] = data.path();
                              return e;
                            }());
  }
};

TEST_F(TidyDriver, AReadBackThatDiffersKeepsTheLog) {
  // A request is [id, method, args]. The spoil variable makes the read-back differ, so the log
  // must stay whole and nothing is freed.
  auto r = run("[1,\"tidyRun\",[\"compress\",\"30\"]]\n", {{"VD_TEST_TIDY_SPOIL", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "window.__res(1,{\"done\":0,\"failed\":1,\"freed\":0,\"ok\":true})\n");
  EXPECT_EQ(test::slurp(p), text);
  EXPECT_FALSE(entryExists(p + ".gz"));
  EXPECT_FALSE(entryExists(p + ".gz.vdr-tmp"));
  EXPECT_NE(test::slurp(data / "uploader.log").find("the compressed copy does not read back the same"),
            std::string::npos);
}

TEST_F(TidyDriver, AStopAtAnyStepLeavesTheLogWhole) {
  // The step name plus the log path tells the program where to stop itself: after the compressed
  // copy is written, or after it is renamed.
  for (const std::string step : {"tidy written ", "tidy renamed "}) {
    SCOPED_TRACE(step);
    // Each round restores the log and its age and removes any .gz left by the previous round, so
    // both stops start from the same state.
    put(p, text);
    test::setMtime(p, now - 40 * kDay);
    std::filesystem::remove(test::fsPath(p + ".gz"));
    auto r = run("[1,\"tidyRun\",[\"compress\",\"30\"]]\n", {{"VD_KILL_AT", step + p}});
    EXPECT_EQ(r.status, test_hooks::kKilledStatus) << r.err;
    EXPECT_EQ(test::slurp(p), text) << "the log is whole";
    // The next run finishes the work.
    r = run("[1,\"tidyRun\",[\"compress\",\"30\"]]\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"done\":1,\"failed\":0"), std::string::npos) << r.out;
    EXPECT_FALSE(entryExists(p));
    EXPECT_FALSE(entryExists(p + ".gz.vdr-tmp"));
    EXPECT_EQ(gunzip(p + ".gz"), text);
  }
}

TEST_F(TidyDriver, PreviewAndDailyRun) {
  // The first tick comes while the automatic run is off; the second comes after setTidy switches
  // it on with delete after 30 days.
  auto r = run("[1,\"tidyInfo\",[\"delete\",\"90\"]]\n[2,\"tidyInfo\",[\"delete\",\"30\"]]\n!wait\n"
               "!tick tidy\n[3,\"setTidy\",[\"delete\",\"30\",\"1\"]]\n!wait\n!tick tidy\n!wait\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // A 90-day preview finds nothing, because the log is only 40 days old.
  EXPECT_NE(r.out.find("window.__res(1,{\"bytes\":0,\"choice\":{\"action\":\"delete\",\"auto\":false,\"days\":90},\"count\":0,"),
            std::string::npos)
      << r.out;
  // The 30-day preview counts the 300000-byte log, while the stored setting still shows compress
  // after 30 days: a preview changes nothing.
  EXPECT_NE(r.out.find("window.__res(2,{\"bytes\":300000,\"choice\":{\"action\":\"delete\",\"auto\":false,\"days\":30},"
                       "\"count\":1,\"setting\":{\"action\":\"compress\",\"auto\":false,\"days\":30},\"space\":{\"compressed\":0,"
                       "\"compressedBytes\":0,\"logBytes\":300000,\"logs\":1,\"uploaded\":1,\"uploadedBytes\":300000},\"wow\":true})"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(entryExists(p)) << "switched on, the daily run deleted it";
  auto cfg = jsonParse(test::slurp(data / "config.json"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)["tidyLogs"]["auto"], true);
  // last holds the time of the daily run, no earlier than the test's start.
  EXPECT_GE((*cfg)["tidyLogs"]["last"].get<std::int64_t>(), now);
}

}  // namespace
}  // namespace vd
