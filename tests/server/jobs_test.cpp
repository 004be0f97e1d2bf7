// Verification, item scans and the people sync through the headless driver
// against the stand-in server, on a game folder in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/disk.h"
#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

// Two accounts for the test server: Aldric, whose verify code VDR7K2 is the same text svWithPeople
// writes into every file, and Nomad, the account ItemScanRefusals logs in as to have an item
// upload refused as not allowed.
const char* kSeed = R"({"accounts": [
  {"user": "Aldric", "password": "pw", "code": "VDR7K2"},
  {"user": "Nomad", "password": "pw", "items": false}
]})";

// A path below the game folder as the program builds it (and logs it):
// backslashes on Windows.
std::string below(const std::string& folder, std::string rel) {
#ifdef _WIN32
  // Only rel is converted and the folder is kept as given: on Windows below(folder,
  // "/WTF/Account") yields folder + "\WTF\Account", elsewhere the two are joined unchanged.
  // Expected log lines and config keys are built with it, so they match the paths the program
  // writes.
  for (char& c : rel)
    if (c == '/') c = '\\';
#endif
  return folder + rel;
}

// Each entry passed in brings its own tabs and trailing comma; "" gives an empty people table, and
// the verify field always follows it.
std::string svWithPeople(const std::string& people) {
  return "ValdrakeDB = {\n\t[\"people\"] = {\n" + people + "\t},\n\t[\"verify\"] = \"VDR7K2\",\n}\n";
}

// Members are initialised in declaration order, so game exists before wow is built from it and s
// has its origin before the constructor writes config.json. Each drive call is a separate process,
// so everything a test sets up reaches the program through config.json, the data folder and the
// environment.
class Jobs : public ::testing::Test {
 protected:
  test::TempDir data, game;
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = kSeed;
    return o;
  }()};
  std::string wow = game / "_forever_";

  Jobs() {
    fs::create_directories(wow + "/Logs");
    test::spit(data / "config.json", Json{{"server", s.origin()}, {"wow", wow}}.dump());
  }
  // A program in the game's folder, which counts as the game while it runs.
  // Its name is this test's own: one named like the game client would count
  // as the game for every test running beside this one.
  std::string fakeGame() {
    // The fake is named after the last component of the temporary game folder plus ".exe"; for
    // example, a folder ending in "/g-3f2a" gives "g-3f2a.exe". find_last_of covers both separator
    // kinds.
    const std::string& dir = game.path();
    std::string fake = game / (dir.substr(dir.find_last_of("\\/") + 1) + ".exe");
    // VD_EXE_SUFFIX is added only to the source path; the copy is always named with ".exe".
    fs::copy_file(test::binPath("vd-sleep") + VD_EXE_SUFFIX, fake);
    return fake;
  }
  // Creates the account's SavedVariables folder and returns the path of its Valdrake.lua, which
  // the test still has to write.
  std::string accountSv(const std::string& account) {
    std::string dir = below(wow, "/WTF/Account/" + account + "/SavedVariables");
    fs::create_directories(dir);
    return below(dir, "/Valdrake.lua");
  }
  // Every character is placed under account ACC1 and its Realm folder; the folders are created and
  // the Valdrake.lua path is returned.
  std::string characterSv(const std::string& character) {
    std::string dir = below(wow, "/WTF/Account/ACC1/Realm/" + character + "/SavedVariables");
    fs::create_directories(dir);
    return below(dir, "/Valdrake.lua");
  }
  // insert leaves an existing name untouched, so an extra variable whose name is already in the
  // client env keeps the client value. A nonzero exit is reported with stderr, but the result is
  // still returned.
  test::RunResult drive(const std::string& input, std::map<std::string, std::string> env = {}) {
    auto e = s.clientEnv();
    e.insert(env.begin(), env.end());
    auto r = test::runHeadless(data.path(), input, e);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  void loginAs(const std::string& user) {
    // Afterwards, later runs act as this user: the key stays in the data folder, as the no-key
    // checks before login and the loggedout check in config.json show.
    auto r = drive("[1,\"login\",[\"" + user + "\",\"pw\"]]\n");
    ASSERT_NE(r.out.find("\"ok\":true"), std::string::npos) << r.out;
  }
  // Parses a one-line reply shaped [id,value]: the text after the first comma, minus the closing
  // bracket. For "[2,{"ok":true}]" the comma is at 2, and a length of 15-2-2=11 yields
  // {"ok":true}. Any other line count gives null, which then fails the comparisons.
  Json answer(const std::string& call) {
    auto r = drive(call + "\n");
    auto l = r.lines();
    if (l.size() != 1) return nullptr;
    auto at = l[0].find(',');
    return Json::parse(l[0].substr(at + 1, l[0].size() - at - 2));
  }
  // The log grows across the runs of one test, so a search can find a line written by an earlier
  // drive call.
  std::string log() { return test::slurp(data / "uploader.log"); }
};

TEST_F(Jobs, VerifyStateAndSend) {
  loginAs("Aldric");
  test::spit(accountSv("ACC1"), svWithPeople("\t\t[\"Kira\"] = 1,\n"));
  test::spit(accountSv("ACC2"), "ValdrakeDB = {\n\t[\"x\"] = 1,\n}\n");

  // An empty argument asks for the state with a GET; no file is sent.
  Json state = answer(R"([2,"verify",[""]])");
  EXPECT_EQ(state["code"], "VDR7K2") << state;
  Json get = s.requests(0, "/api/verify").back();
  EXPECT_EQ(get["method"], "GET");

  // "send" posts both account files, ACC1 first: its people table is stripped, while ACC2 goes out
  // unchanged.
  Json sent = answer(R"([3,"verify",["send"]])");
  EXPECT_TRUE(sent.is_object());
  Json post = s.requests(0, "/api/verify").back();
  ASSERT_EQ(post["parts"].size(), 2u);
  for (const auto& p : post["parts"]) {
    EXPECT_EQ(p["name"], "sv");
    EXPECT_EQ(p["filename"], "Valdrake.lua");
  }
  EXPECT_EQ(post["parts"][0]["content"].get<std::string>().find("people"), std::string::npos);
  EXPECT_EQ(post["parts"][1]["content"], "ValdrakeDB = {\n\t[\"x\"] = 1,\n}\n");
  // The send logs its count of 2 files; the state query before it logs a count of 0 with two nil
  // values.
  EXPECT_NE(log().find("igazolás (2 fájl): "), std::string::npos);
  EXPECT_NE(log().find("igazolás (0 fájl): <nil> <nil>"), std::string::npos);

  // A 502 comes back as a network error that carries the status as detail.
  s.fault({{"path", "/api/verify"}, {"kind", "status"}, {"status", 502}});
  EXPECT_EQ(answer(R"([4,"verify",[""]])"), (Json{{"ok", false}, {"error", "network"}, {"detail", "HTTP 502"}}));
  s.fault({{"path", "/api/verify"}, {"kind", "status"}, {"status", 401}});
  EXPECT_EQ(answer(R"([5,"verify",[""]])")["detail"],
            "a belépés lejárt – lépj ki és be (Beállítások) / login expired – log out and in");
  // A 200 body without an ok field is handed to the caller as it came.
  s.fault({{"path", "/api/verify"}, {"kind", "status"}, {"status", 200}, {"body", R"({"chars":[]})"}});
  EXPECT_EQ(answer(R"([6,"verify",[""]])"), (Json{{"chars", Json::array()}})) << "passed on as it came";
  // A verified list in the answer is logged in brackets, separated by spaces.
  s.fault({{"path", "/api/verify"}, {"kind", "status"}, {"status", 200},
           {"body", R"({"ok":true,"verified":["Aldric-Forever","Bob"]})"}});
  answer(R"([7,"verify",[""]])");
  EXPECT_NE(log().find("igazolás (0 fájl): [Aldric-Forever Bob] <nil>\n"), std::string::npos) << "a plain list";
}

TEST_F(Jobs, VerifySendWithoutFilesAsksNothing) {
  // With no account SavedVariables in the game folder, sending fails with "nosv" before any
  // request is made.
  EXPECT_EQ(answer(R"([1,"verify",["send"]])"), (Json{{"ok", false}, {"error", "nosv"}}));
  EXPECT_TRUE(s.requests(0, "/api/verify").empty());
}

TEST_F(Jobs, ItemScanUploadedOncePerFileState) {
  const std::string scan = "ValdrakeItems = {\n\t[\"items\"] = {\n\t\t[\"1\"] = {},\n\t\t[\"2\"] = {},\n\t},\n"
                           "\t[\"done\"] = true,\n}\n";
  std::string complete = characterSv("Kira"), partial = characterSv("Bram");
  // The tray option on: notifications show only while the tray icon does.
  test::spit(data / "config.json", Json{{"server", s.origin()}, {"wow", wow}, {"tray", true}}.dump());
  test::spit(complete, scan);
  test::spit(partial, "ValdrakeItems = {\n}\n");

  auto r = drive("!tick items\n");  // no key: nothing read or sent
  EXPECT_TRUE(s.requests(0, "/api/items/upload").empty());
  loginAs("Aldric");
  // Two ticks in one run make one upload: Kira's scan has done set, while Bram's file lacks it and
  // is recorded as handled without a request.
  r = drive("!tick items\n!tick items\n");
  EXPECT_EQ(s.requests(0, "/api/items/upload").size(), 1u);
  EXPECT_NE(r.err.find("notify: Valdrake: Item scan uploaded: 2 items."), std::string::npos) << r.err;
  EXPECT_NE(log().find("tárgy-letapogatás feltöltve: 2 tárgy (" + complete + ")"), std::string::npos);
  // Records are keyed "items|" plus the file's path and kept in config.json, so a later run sees
  // them.
  Json uploaded = Json::parse(test::slurp(data / "config.json"))["uploaded"];
  EXPECT_TRUE(uploaded.contains("items|" + complete));
  EXPECT_TRUE(uploaded.contains("items|" + partial)) << "no complete scan: recorded as handled";

  drive("!tick items\n");  // after a restart: still handled
  EXPECT_EQ(s.requests(0, "/api/items/upload").size(), 1u);
  Json rec = s.requests(0, "/api/items/upload")[0];
  // The part is named with .gz, yet its recorded content equals the file text exactly.
  EXPECT_EQ(rec["parts"][0]["filename"], "Valdrake.lua.gz");
  EXPECT_EQ(rec["parts"][0]["content"], scan) << "sent whole, unstripped";
}

TEST_F(Jobs, ItemScanRefusals) {
  std::string f = characterSv("Kira");
  test::spit(f, "ValdrakeItems = {[\"done\"] = true}\n");
  loginAs("Nomad");
  // Nomad's upload is refused as not allowed, and that refusal is recorded.
  drive("!tick items\n");
  EXPECT_NE(log().find("tárgy-letapogatás feltöltése (" + f + "): not allowed"), std::string::npos);
  drive("!tick items\n");
  EXPECT_EQ(s.requests(0, "/api/items/upload").size(), 1u) << "not allowed: recorded, not offered again";

  // Another refusal stays for a retry after the back-off, not at the next pass.
  test::spit(f, "ValdrakeItems = {[\"done\"] = true, [\"more\"] = 1}\n");
  // The changed file is a new state to offer. The server now answers 200 with ok false, and two
  // ticks in one run make only one more request.
  s.fault({{"path", "/api/items/upload"}, {"kind", "status"}, {"status", 200},
           {"body", R"({"ok":false,"error":"busy server"})"}});
  drive("!tick items\n!tick items\n");
  EXPECT_EQ(s.requests(0, "/api/items/upload").size(), 2u);
  EXPECT_NE(log().find("tárgy-letapogatás feltöltése (" + f + "): busy server"), std::string::npos);
}

TEST_F(Jobs, PeopleSyncWritesTheMergedTable) {
  std::string a = accountSv("ACC1"), b = accountSv("ACC2");
  // Only ACC1 holds an entry, and the tables sent hold just that one table. The answer is written
  // into ACC2, keeping its verify field; ACC1 already matches and is left alone, so the logged
  // count of updated saves is 1.
  test::spit(a, svWithPeople("\t\t[\"Kira\"] = {\n\t\t\t[\"note\"] = \"healer\",\n\t\t},\n"));
  test::spit(b, svWithPeople(""));
  ASSERT_NO_FATAL_FAILURE(loginAs("Aldric"));
  drive("!tick people\n");
  auto sent = s.requests(0, "/api/people");
  ASSERT_FALSE(sent.empty()) << log();
  Json rec = sent.back();
  EXPECT_EQ(rec["json"], (Json{{"tables", Json::array({Json{{"Kira", Json{{"note", "healer"}}}}})}}));
  EXPECT_NE(test::slurp(b).find("[\"Kira\"]"), std::string::npos) << test::slurp(b);
  EXPECT_NE(test::slurp(b).find("[\"verify\"] = \"VDR7K2\""), std::string::npos) << "the rest stays";
  EXPECT_NE(log().find("társak szinkron: 1 mentés frissítve"), std::string::npos) << "the equal file is not rewritten";
}

TEST_F(Jobs, PeopleSyncWritesListsAsLists) {
  std::string a = accountSv("ACC1");
  test::spit(a, svWithPeople(""));
  // JSON arrays, nested or empty, must come out as Lua lists without keys, and objects as keyed
  // tables. As the expected text shows, keys come out in sorted order and the written people
  // entries carry no indentation.
  const Json people = {{"Kira", {{"alts", {"Ann", "Bo"}},
                                 {"groups", Json::array({Json::array({1, 2}), Json{{"k", Json::array({true})}}})},
                                 {"none", Json::array()},
                                 {"note", "healer"}}}};
  // Sets the people table the test server gives Aldric, so the sync's answer holds it.
  s.adminPost("account", {{"user", "Aldric"}, {"people", people}});
  loginAs("Aldric");
  drive("!tick people\n");
  const std::string want =
      "ValdrakeDB = {\n\t[\"people\"] = {\n[\"Kira\"] = {\n[\"alts\"] = {\n\"Ann\",\n\"Bo\",\n},\n"
      "[\"groups\"] = {\n{\n1,\n2,\n},\n{\n[\"k\"] = {\ntrue,\n},\n},\n},\n[\"none\"] = {\n},\n"
      "[\"note\"] = \"healer\",\n},\n},\n\t[\"verify\"] = \"VDR7K2\",\n}\n";
  EXPECT_EQ(test::slurp(a), want);

  // The same answer again: the file already holds it in its read-back form.
  const std::chrono::seconds old(1710000000);
  // An old mtime is set first; setTimes returns a falsy value on success. A rewrite of the same
  // text would change the mtime, so the mtime check tells a rewrite apart from an untouched file.
  ASSERT_FALSE(disk::setTimes(a, old, old));
  s.adminPost("account", {{"user", "Aldric"}, {"people", people}});
  drive("!tick people\n");
  // Two requests: the sync ran again, and only the write was skipped.
  EXPECT_EQ(s.requests(0, "/api/people").size(), 2u);
  EXPECT_EQ(test::slurp(a), want);
  auto m = disk::meta(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mtime, 1710000000) << "not rewritten";
}

TEST_F(Jobs, PeopleSyncEmptyTablesAndFailures) {
  test::spit(accountSv("ACC1"), svWithPeople(""));
  test::spit(accountSv("ACC2"), svWithPeople(""));
  drive("!tick people\n");
  EXPECT_TRUE(s.requests(0, "/api/people").empty()) << "no key, no sync";
  loginAs("Aldric");
  drive("!tick people\n");
  // With a key, two empty people tables are sent as tables null rather than as an empty array.
  EXPECT_EQ(s.requests(0, "/api/people").back()["json"], (Json{{"tables", nullptr}}));

  // A 200 with ok false counts as a failure and is logged with its status. The second tick of the
  // same run sends nothing, so the count stays at 2.
  s.fault({{"path", "/api/people"}, {"kind", "status"}, {"status", 200}, {"body", R"({"ok":false})"}});
  drive("!tick people\n!tick people\n");
  EXPECT_NE(log().find("társak szinkron: HTTP 200"), std::string::npos);
  EXPECT_EQ(s.requests(0, "/api/people").size(), 2u) << "the failed key waits out its back-off";

  // A 401 logs out: the UI gets the loggedout event, the stored key leaves config.json, and a log
  // line is written.
  s.fault({{"path", "/api/people"}, {"kind", "status"}, {"status", 401}});
  auto r = drive("!tick people\n");
  EXPECT_NE(r.out.find("window.onGo(\"loggedout\",null)"), std::string::npos) << r.out;
  EXPECT_EQ(test::slurp(data / "config.json").find("keyDpapi"), std::string::npos);
  EXPECT_NE(log().find("a feltöltő-kulcs érvénytelen: kilépés"), std::string::npos);
}

TEST_F(Jobs, PeopleSyncWritesNothingWhileTheGameRuns) {
  std::string a = accountSv("ACC1"), b = accountSv("ACC2");
  test::spit(a, svWithPeople("\t\t[\"Kira\"] = 1,\n"));
  test::spit(b, svWithPeople(""));
  loginAs("Aldric");
  // The fake game runs with argument "30" for the rest of the test.
  test::Child gameProcess(fakeGame(), {"30"}, {});
  std::string before = test::slurp(b);
  drive("!tick people\n");
  EXPECT_EQ(s.requests(0, "/api/people").size(), 1u) << "the tables still travel";
  EXPECT_EQ(test::slurp(b), before) << "but nothing is written";
}

// Before the people sync writes a file it keeps a copy of it as it was; the
// copy can be listed and put back byte for byte.
TEST_F(Jobs, PeopleSyncKeepsACopyAndItRestores) {
  std::string a = accountSv("ACC1"), b = accountSv("ACC2");
  test::spit(a, svWithPeople("\t\t[\"Kira\"] = {\n\t\t\t[\"note\"] = \"healer\",\n\t\t},\n"));
  // ACC2 starts with a CRLF comment line, so the restore can be checked byte for byte.
  const std::string before = "-- kept as it is\r\n" + svWithPeople("");
  test::spit(b, before);
  loginAs("Aldric");
  drive("!tick people\n");
  ASSERT_NE(test::slurp(b).find("[\"Kira\"]"), std::string::npos);

  Json list = answer("[1,\"backups\",[]]");
  ASSERT_EQ(list["accounts"].size(), 1u) << list.dump() << "only the file written has a copy";
  // With no game running, the list reports running as false.
  EXPECT_EQ(list["running"], false);
  const Json acc = list["accounts"][0];
  EXPECT_EQ(acc["folder"], "ACC2");
  EXPECT_EQ(acc["account"], "ACC2");
  ASSERT_EQ(acc["copies"].size(), 1u);
  const std::string name = acc["copies"][0]["name"];
  // The copy is the file as it was before the sync, kept under backups/ACC2 in the data folder.
  EXPECT_EQ(acc["copies"][0]["size"], before.size());
  EXPECT_EQ(test::slurp(below(data.path(), "/backups/ACC2/" + name)), before);

  // Restoring puts the old bytes back and first keeps the file it replaces, so the list then holds
  // two copies.
  EXPECT_EQ(answer("[2,\"restoreBackup\",[\"ACC2\",\"" + name + "\"]]"), (Json{{"ok", true}}));
  EXPECT_EQ(test::slurp(b), before) << "byte for byte";
  list = answer("[3,\"backups\",[]]");
  EXPECT_EQ(list["accounts"][0]["copies"].size(), 2u) << "the file replaced by the restore was kept too";
  EXPECT_NE(log().find("addon-adatok visszaállítva: \"ACC2\", \"" + name + "\""), std::string::npos);
  // A name that is not one of the listed copies is refused.
  EXPECT_EQ(answer("[4,\"restoreBackup\",[\"ACC2\",\"Valdrake.lua\"]]")["ok"], false);
}

TEST_F(Jobs, PeopleSyncWritesNothingWithoutACopy) {
  std::string a = accountSv("ACC1");
  const std::string before = svWithPeople("");
  test::spit(a, before);
  // Because a plain file sits where the copies' folder belongs, the copy fails. The sync still
  // sends its tables, but leaves the SavedVariables file as it was and logs the path with the
  // reason.
  test::spit(data / "backups", "a file where the copies' folder belongs");
  s.adminPost("account", {{"user", "Aldric"}, {"people", Json{{"Kira", Json{{"note", "healer"}}}}}});
  loginAs("Aldric");
  drive("!tick people\n");
  EXPECT_EQ(s.requests(0, "/api/people").size(), 1u);
  EXPECT_EQ(test::slurp(a), before) << "no write without a copy";
  EXPECT_NE(log().find("társak szinkron: " + a + " nem írható, mert nem készült róla biztonsági másolat: "),
            std::string::npos)
      << log();
}

TEST_F(Jobs, RestoreIsRefusedWhileTheGameRuns) {
  std::string a = accountSv("ACC1");
  test::spit(a, svWithPeople(""));
  s.adminPost("account", {{"user", "Aldric"}, {"people", Json{{"Kira", Json{{"note", "healer"}}}}}});
  loginAs("Aldric");
  drive("!tick people\n");
  // The sync's write leaves exactly one copy, whose name is taken from the list.
  const std::string name = answer("[1,\"backups\",[]]")["accounts"][0]["copies"][0]["name"];
  const std::string written = test::slurp(a);
  test::Child gameProcess(fakeGame(), {"30"}, {});
  // With the fake game running, the list reports running, the restore is refused with error
  // "running", and the file stays as written.
  EXPECT_EQ(answer("[1,\"backups\",[]]")["running"], true);
  EXPECT_EQ(answer("[2,\"restoreBackup\",[\"ACC1\",\"" + name + "\"]]"), (Json{{"error", "running"}, {"ok", false}}));
  EXPECT_EQ(test::slurp(a), written);
}

}  // namespace
}  // namespace vd
