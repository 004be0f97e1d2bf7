// The commands "scan" and "browse" through the real headless driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/json.h"
#include "tests/support/files.h"
#include "tests/logs/sv.h"
#include "tests/support/headless_run.h"

namespace vd {
namespace {

using test::native;
using test::put;
using test::TempDir;

// The result of call `id` in the driver's output; null when there is none.
Json result(const test::RunResult& r, int id) {
  // The answer line looks like window.__res(1,{...}); for id 1 the head is 15 characters, and the
  // JSON is what lies between the head and the final ")". Text that fails to parse gives a null
  // Json, the same as a missing line.
  std::string head = "window.__res(" + std::to_string(id) + ",";
  for (const auto& l : r.lines())
    if (l.starts_with(head) && l.ends_with(")"))
      return jsonParse(std::string_view(l).substr(head.size(), l.size() - head.size() - 1)).value_or(Json());
  return Json();
}

// Reads the saved game folder back from config.json; null when the file does not parse or has no
// "wow" key.
Json wowSetting(const TempDir& data) {
  auto j = jsonParse(test::slurp(data / "config.json"));
  return j && j->contains("wow") ? (*j)["wow"] : Json();
}

TEST(ScanCommand, NoGameFolder) {
  TempDir data;
  // With no folder saved in config.json, scan still answers, with an empty list and empty paths.
  auto r = test::runHeadless(data.path(), "[1,\"scan\",[]]\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(result(r, 1), (Json{{"logs", Json::array()}, {"sv", ""}, {"wow", ""}}));
}

TEST(ScanCommand, ListsTheLogs) {
  TempDir data, t;
  std::string wow = t / "World of Warcraft/_forever_";
  std::string sv = put(native(wow + "/WTF/Account/ACC/SavedVariables/Valdrake.lua"),
                       test::svText({{.start = 1710018312 + 60, .place = "Molten Core", .kills = 3, .code = "ABC"}}));
  // 6000 characters plus the line break make 6001 bytes, the size stored with it under "uploaded".
  std::string covered = put(wow + "/Logs/WoWCombatLog-030924_210512.txt", std::string(6000, 'x') + "\n");
  std::string scanned = put(wow + "/Logs/WoWCombatLog-031024_200000.txt",
                            "3/10 20:00:01.000  ZONE_CHANGE,469,\"Blackwing Lair\",9\n"
                            "3/10 20:10:00.000  ENCOUNTER_END,610,\"Razorgore the Untamed\",9,40,1,120000\n" +
                                std::string(5000, 'y') + "\n");
  // A 4-byte log is absent from the expected answer.
  put(wow + "/Logs/WoWCombatLog-small.txt", "tiny");
  // Listed times come from mtimes in UTC: 1710018312 + 3600 shows as 2024-03-09 22:05, not the
  // 21:05 in the file name.
  test::setMtime(covered, 1710018312 + 3600);
  test::setMtime(sv, 1710018312 + 3700);
  // 1710100800 + 1800 is 2024-03-10 20:30; this newer mtime puts this log first in the list.
  test::setMtime(scanned, 1710100800 + 1800);
  // The stored "size:mtime" pair 6001:1710021912 equals this log's size and the mtime set above,
  // so its status is "uploaded".
  put(data / "config.json", jsonEncode(Json{{"wow", wow}, {"uploaded", {{"WoWCombatLog-030924_210512.txt", "6001:1710021912"}}}}));

  // TZ=UTC fixes how the mtimes turn into the "time" strings.
  auto r = test::runHeadless(data.path(), "[1,\"scan\",[]]\n", {{"TZ", "UTC"}});
  ASSERT_EQ(r.status, 0) << r.err;
  Json want = {{"sv", sv},
               {"wow", wow},
               {"logs",
                {{{"name", "WoWCombatLog-031024_200000.txt"},
                  {"sizeMB", static_cast<double>(test::slurp(scanned).size()) / 1048576.0},
                  {"time", "2024-03-10 20:30"},
                  {"status", "new"},
                  {"place", "Blackwing Lair"},
                  {"kills", 1}},
                 {{"name", "WoWCombatLog-030924_210512.txt"},
                  {"sizeMB", 6001.0 / 1048576.0},
                  {"time", "2024-03-09 22:05"},
                  {"status", "uploaded"},
                  {"place", "Molten Core"},
                  {"kills", 3},
                  {"runs", 1},
                  {"code", "ABC"},
                  {"addon", true},
                  {"ready", true}}}}};
  EXPECT_EQ(result(r, 1), want);
}

// While the first list of a folder of logs no session covers is being
// scanned (held at the scan by a test seam), another command is answered;
// the list then comes with what a plain read of each log finds.
TEST(ScanCommand, OtherCallsAnsweredWhileLogsAreScanned) {
  TempDir data, t;
  std::string wow = t / "World of Warcraft/_forever_";
  const std::string pad(5000, '.');
  const std::string logs[] = {
      put(wow + "/Logs/WoWCombatLog-031024_200000.txt", "x  ZONE_CHANGE,1,\"Aaa\",0\nx  ENCOUNTER_END,1,\"B\",9,40,1\n" + pad + "\n"),
      put(wow + "/Logs/WoWCombatLog-031124_200000.txt", "x  ZONE_CHANGE,2,\"Bbb\",0\n" + pad + "\n"),
      put(wow + "/Logs/WoWCombatLog-031224_200000.txt", pad + "\nx  ENCOUNTER_END,1,\"B\",9,40,1\nx  ENCOUNTER_END,1,\"C\",9,40,1\n")};
  // Descending mtimes fix the list order that the want table below follows.
  test::setMtime(logs[0], 1700000300);
  test::setMtime(logs[1], 1700000200);
  test::setMtime(logs[2], 1700000100);
  put(data / "config.json", jsonEncode(Json{{"wow", wow}}));
  const std::string gate = t / "go";

  test::RunResult r;
  std::thread driver([&] {
    // Call 2 is a log command sent after scan; the pause variables hold the scan until the gate
    // file exists.
    r = test::runProgram(test::binPath("valdrake-headless-testkey"), {},
                         "[1,\"scan\",[]]\n[2,\"log\",[\"while scanning\"]]\n!wait\n",
                         {{"VALDRAKE_DATA_DIR", data.path()}, {"VD_PAUSE_AT", "scan log"}, {"VD_PAUSE_UNTIL", gate}});
  });
  // The log command writes its line, then answers: once the line is there,
  // the call went through while every scan was held.
  bool answered = test::eventually(120, [&] {
    return test::slurp(data / "uploader.log").find("felület: while scanning") != std::string::npos;
  });
  // Creating the gate lets the held scan finish, so the driver can exit and join returns.
  put(gate);
  driver.join();
  ASSERT_TRUE(answered) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> lines = r.lines();
  auto at = [&](int id) {
    std::string head = "window.__res(" + std::to_string(id) + ",";
    // An id with no answer line gives lines.size(), past every real index.
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(head); }) - lines.begin();
  };
  // The log answer must come before the scan answer, even though scan was sent first.
  EXPECT_LT(at(2), at(1));
  Json got = result(r, 1)["logs"];
  ASSERT_EQ(got.size(), 3u);
  const std::pair<std::string, int> want[] = {{"Aaa", 1}, {"Bbb", 0}, {"", 2}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].value("place", ""), want[i].first) << i;
    EXPECT_EQ(got[i].value("kills", -1), want[i].second) << i;
  }
}

// The raw answer: row keys in the record's order, and game text that is not
// UTF-8 (names of places, codes and kills) answered, never an error.
TEST(ScanCommand, RawLineInRecordOrderWithBytesThatAreNotUtf8) {
  TempDir data, t;
  std::string wow = t / "World of Warcraft/_forever_";
  std::string sv = put(native(wow + "/WTF/Account/ACC/SavedVariables/Valdrake.lua"),
                       "ValdrakeDB = {\n\t[\"sessions\"] = {\n\t\t{\n\t\t\t[\"startLocal\"] = 1710018372,\n"
                       "\t\t\t[\"stop\"] = true,\n\t\t\t[\"code\"] = \"C\xff\",\n"
                       "\t\t\t[\"zones\"] = { { [\"instanceType\"] = \"raid\", [\"instance\"] = \"Ashen\xffVault\" } },\n"
                       "\t\t\t[\"encounters\"] = { { [\"id\"] = \"\xfe\", [\"name\"] = \"B\xff\", [\"success\"] = true },"
                       " { [\"id\"] = 1, [\"name\"] = \"B\xfe\", [\"success\"] = true } },\n\t\t},\n\t},\n}\n");
  // 262143 characters plus the line break are 262144 bytes, exactly 0.25 in sizeMB.
  std::string log = put(wow + "/Logs/WoWCombatLog-030924_210512.txt", std::string(262143, 'x') + "\n");
  // The sv file is newer than the log, and its session start 1710018372 lies 60 seconds after the
  // log's name time.
  test::setMtime(log, 1710018312 + 3600);
  test::setMtime(sv, 1710018312 + 3700);
  put(data / "config.json", jsonEncode(Json{{"wow", wow}}));

  auto r = test::runHeadless(data.path(), "[1,\"scan\",[]]\n", {{"TZ", "UTC"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly one output line: the scan answer, with no error line beside it.
  ASSERT_EQ(r.lines().size(), 1u) << r.out;
  // Compared as raw text, so key order and number format count. Each byte that is not UTF-8 shows
  // as the same three-byte sequence, and both successful encounters count as kills despite their
  // names and ids.
  EXPECT_EQ(r.lines()[0],
            "window.__res(1,{\"logs\":[{\"name\":\"WoWCombatLog-030924_210512.txt\",\"sizeMB\":0.25,"
            "\"time\":\"2024-03-09 22:05\",\"status\":\"new\",\"place\":\"Ashen\xEF\xBF\xBDVault\",\"kills\":2,"
            "\"runs\":1,\"code\":\"C\xEF\xBF\xBD\",\"addon\":true,\"ready\":true}],\"sv\":" +
                jsonEncode(Json(sv)) + ",\"wow\":" + jsonEncode(Json(wow)) + "})");
}

TEST(BrowseCommand, Answers) {
  TempDir t;
  std::string install = t / "World of Warcraft";
  std::string game = t / "World of Warcraft/_forever_";
  test::mkdirs(game + "/Logs");
  // A _retail_ folder with Logs lets the "another flavor" case point at a real folder that is
  // still refused.
  test::mkdirs(install + "/_retail_/Logs");

  struct Case {
    const char* what;
    std::optional<std::string> pick;  // what the chooser answers; nullopt: cancelled
    Json want;
    bool saved;
  } cases[] = {
      {"cancelled", std::nullopt, {{"cancel", true}}, false},
      {"empty answer", "  \r\n", {{"cancel", true}}, false},
      {"installation folder, with a byte order mark and a line break", "\xEF\xBB\xBF" + install + "\r\n",
       {{"path", game}}, true},
      {"the Logs folder", game + "/Logs", {{"path", game}}, true},
      {"another flavor", install + "/_retail_", {{"invalid", install + "/_retail_"}}, false},
  };
  for (const auto& c : cases) {
    TempDir data;
    // "/before" shows whether browse replaced the saved folder: only valid picks overwrite it.
    put(data / "config.json", jsonEncode(Json{{"wow", "/before"}}));
    std::map<std::string, std::string> env;
    // Without the variable the chooser counts as cancelled.
    if (c.pick) env["VALDRAKE_PICK_FOLDER"] = *c.pick;
    auto r = test::runHeadless(data.path(), "[3,\"browse\",[\"Válaszd ki a játék mappáját\"]]\n", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(result(r, 3), c.want) << c.what;
    // Saved picks are stored as the game folder itself, whatever form was chosen.
    EXPECT_EQ(wowSetting(data), c.saved ? Json(game) : Json("/before")) << c.what;
  }
}

}  // namespace
}  // namespace vd
