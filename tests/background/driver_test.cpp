// The commands and the auto tick end to end: the headless driver against the
// stand-in server, logged in through the driver with the key in the keyring.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "core/format.h"
#include "core/files.h"
#include "logs/loglist.h"
#include "tests/background/rig.h"
#include "tests/logs/sv.h"
#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"

namespace vd {
namespace {

class Driver : public ::testing::Test {
 protected:
  test::TempDir data;
  test::Game g;
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "password": "pw"}]})";
    return o;
  }()};

  std::map<std::string, std::string> env() const {
    auto e = s.clientEnv();
    // nameAt builds names in UTC, so the driver must read times in UTC too for the names to match.
    e["TZ"] = "UTC";
    e["LANG"] = "C.UTF-8";
    e["LC_ALL"] = "";
    e["LC_MESSAGES"] = "";
    return e;
  }
  // Writes config.json and logs in through the driver, which seals the key.
  void setUp(const Json& extra = Json::object()) {
    // Keys in `extra` overwrite these two, since update replaces equal keys.
    Json j = {{"server", s.origin()}, {"wow", g.wow}};
    j.update(extra);
    test::spit(data / "config.json", j.dump());
    // A separate driver run logs in first; its answer to call 1 must be ok, or the test stops
    // here.
    test::RunResult r = run(R"([1,"login",["Aldric","pw"]])");
    ASSERT_EQ(test::readPage(r.lines()).results[1]["ok"], true) << r.out << r.err;
  }
  test::RunResult run(const std::string& input) {
    // The trailing newline ends the last call line; a failing status is only an expectation, so
    // the caller still gets the output to inspect.
    test::RunResult r = test::runHeadless(data.path(), input + "\n", env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  Json config() { return Json::parse(test::slurp(data / "config.json")); }
  std::string log() { return test::slurp(data / "uploader.log"); }
  std::string stampOf(const std::string& name) {
    // Empty when the file is gone; otherwise the same stamp the program writes into config.json's
    // "uploaded" map.
    auto m = fileMeta(g.log(name));
    return m ? stamp(*m) : "";
  }
  // Only POSTs since `since` count, named by their first part's file name, which carries the .gz
  // the client adds.
  std::vector<std::string> uploadedNames(std::int64_t since = 0) {
    std::vector<std::string> out;
    for (const auto& r : s.requests(since, "/api/upload"))
      if (r["method"] == "POST") out.push_back(r["parts"][0]["filename"]);
    return out;
  }
};

TEST_F(Driver, ABatchThatLosesItsKeyAtTheSecondLog) {
  setUp();
  for (const char* n : {"WoWCombatLog-a.txt", "WoWCombatLog-b.txt", "WoWCombatLog-c.txt"}) g.put(n, test::combatLog(n));
  // After one upload passes, the next one revokes the key, so a goes up and b is refused.
  s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "revoke"}, {"after", 1}});
  test::PageOut p = test::readPage(run(R"([2,"upload",[["WoWCombatLog-a.txt","WoWCombatLog-b.txt","WoWCombatLog-c.txt"]]])").lines());

  // The batch answers ok with done 1 of 3: a refusal ends the run but not as a failed call.
  EXPECT_EQ(p.results[2], (Json{{"ok", true}, {"done", 1}, {"total", 3}, {"log", data / "uploader.log"}}));
  auto ev = p.of("progress");
  auto of = [&](const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : ev)
      if (e["name"] == name) out.push_back(e);
    return out;
  };
  auto a = of("WoWCombatLog-a.txt"), b = of("WoWCombatLog-b.txt");
  ASSERT_GE(a.size(), 2u);
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(a.front(), (Json{{"name", "WoWCombatLog-a.txt"}, {"state", "up"}, {"pct", 0}}));
  EXPECT_EQ(a.back(), (Json{{"name", "WoWCombatLog-a.txt"}, {"state", "done"}, {"pct", 100}}));
  EXPECT_EQ(b.front(), (Json{{"name", "WoWCombatLog-b.txt"}, {"state", "up"}, {"pct", 0}}));
  EXPECT_EQ(b.back(), (Json{{"name", "WoWCombatLog-b.txt"}, {"state", "error"}, {"error", "auth"}}));
  // b's error is the last progress event of the run.
  EXPECT_EQ(ev.back(), b.back()) << "nothing after the refusal";
  EXPECT_TRUE(of("WoWCombatLog-c.txt").empty()) << "the third is never tried";
  // The page hears of the logout once, with a null payload.
  EXPECT_EQ(p.of("loggedout"), std::vector<Json>{nullptr});

  Json c = config();
  EXPECT_FALSE(c.contains("keyDpapi")) << "the refused key is gone from the file";
  EXPECT_EQ(c["uploaded"], (Json{{"WoWCombatLog-a.txt", stampOf("WoWCombatLog-a.txt")}}));
  // Both a and b reached the server; b's request was sent and then refused.
  EXPECT_EQ(uploadedNames(), (std::vector<std::string>{"WoWCombatLog-a.txt.gz", "WoWCombatLog-b.txt.gz"}));
  std::string l = log();
  EXPECT_NE(l.find("feltöltés: 3 log, sv=\"\", wow=" + quote(g.wow) + ", szerver=" + s.origin()), std::string::npos) << l;
  EXPECT_NE(l.find("  WoWCombatLog-a.txt: kész (0.0 MB)"), std::string::npos) << l;
  EXPECT_NE(l.find("a feltöltő-kulcs érvénytelen: kilépés"), std::string::npos) << l;
}

TEST_F(Driver, DuplicatesMissingFilesAndMarkDone) {
  setUp();
  const std::string same = test::combatLog("same");
  g.put("WoWCombatLog-x.txt", same);
  g.put("WoWCombatLog-y.txt", same);  // the server holds these bytes once x went up
  g.put("WoWCombatLog-z.txt", test::combatLog("z"));
  // Three calls, each waiting for the previous run: an empty list, two present logs and a missing
  // one, then markDone with a real log, an unknown name, a parent folder and a name with a folder
  // part.
  test::PageOut p = test::readPage(run(R"([1,"upload",[[]]])"
                                       "\n!wait\n"
                                       R"([2,"upload",[["WoWCombatLog-x.txt","WoWCombatLog-y.txt","WoWCombatLog-gone.txt"]]])"
                                       "\n!wait\n"
                                       R"([3,"markDone",[["WoWCombatLog-z.txt","WoWCombatLog-nope.txt","../Logs","x/WoWCombatLog-y.txt"]]])")
                                       .lines());
  // An empty list is still a finished run: 0 of 0.
  EXPECT_EQ(p.results[1], (Json{{"ok", true}, {"done", 0}, {"total", 0}, {"log", data / "uploader.log"}}));
  EXPECT_EQ(p.results[2]["done"], 1) << "a duplicate is recorded but not counted";
  EXPECT_EQ(p.results[2]["total"], 3);
  EXPECT_EQ(p.results[3], true);

  std::vector<Json> ends;
  for (const auto& e : p.of("progress"))
    if (e["state"] != "up") ends.push_back(e);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0], (Json{{"name", "WoWCombatLog-x.txt"}, {"state", "done"}, {"pct", 100}}));
  EXPECT_EQ(ends[1], (Json{{"name", "WoWCombatLog-y.txt"}, {"state", "dup"}, {"pct", 100}}));
  EXPECT_EQ(ends[2], (Json{{"name", "WoWCombatLog-gone.txt"},
                           {"state", "error"},
                           {"error", test::goneText(g.log("WoWCombatLog-gone.txt"))}}));

  // Exactly x, y and z end up recorded; the unknown name and the names with folder parts add no
  // entries.
  EXPECT_EQ(config()["uploaded"],
            (Json{{"WoWCombatLog-x.txt", stampOf("WoWCombatLog-x.txt")},
                  {"WoWCombatLog-y.txt", stampOf("WoWCombatLog-y.txt")},
                  {"WoWCombatLog-z.txt", stampOf("WoWCombatLog-z.txt")}}));
  std::string l = log();
  EXPECT_NE(l.find("feltöltés: 0 log, sv=\"\""), std::string::npos) << l;
  EXPECT_NE(l.find("  WoWCombatLog-y.txt: már fent van (duplicate)"), std::string::npos) << l;
  EXPECT_EQ(l.find("WoWCombatLog-gone.txt:"), std::string::npos) << "a missing file goes to the page only";
}

TEST_F(Driver, UploadWhileARunGoesOnAnswersBusyAtOnce) {
  setUp();
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  g.put("WoWCombatLog-b.txt", test::combatLog("b"));
  // The first run's answer comes in two halves with a pause; the second call
  // is sent once the server has the first request.
  s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "stall"}, {"delayMs", 2000}});
  // The curl call blocks until the server has seen a request on /api/upload (or 20 s pass), so the
  // second call line only reaches the driver while the first upload is under way.
  std::string waitFirst = "curl -s --cacert '" + s.caFile() + "' '" + s.origin() +
                          "/_admin/requests?path=/api/upload&wait=1&timeout=20000' >/dev/null";
  std::string script = "{ echo '[1,\"upload\",[[\"WoWCombatLog-a.txt\"]]]'; " + waitFirst +
                       "; echo '[2,\"upload\",[[\"WoWCombatLog-b.txt\"]]]'; } | '" + test::binPath("valdrake-headless") + "'";
  auto e = env();
  e["VALDRAKE_DATA_DIR"] = data.path();
  test::RunResult r = test::runProgram("/bin/bash", {"-c", script}, "", e);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = r.lines();
  test::PageOut p = test::readPage(lines);
  EXPECT_EQ(p.results[2], (Json{{"ok", false}, {"error", "busy"}}));
  EXPECT_EQ(p.results[1]["done"], 1);
  // Every progress event belongs to a: the refused call started nothing.
  for (const auto& ev : p.of("progress")) EXPECT_EQ(ev["name"], "WoWCombatLog-a.txt");
  // The refusal came while the first run was still going on.
  auto at = [&](const std::string& prefix) {
    // A missing prefix gives lines.size(), so a missing answer to call 2 fails the check below.
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
  };
  EXPECT_LT(at("window.__res(2,"), at("window.__res(1,"));
}

// The log name for a logging start at Unix time t (the tests run in UTC).
std::string nameAt(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  // gmtime's result is copied out at once, before anything else can reuse its storage.
  std::tm tm = *std::gmtime(&tt);  // one thread here
  char b[64];
  std::snprintf(b, sizeof b, "WoWCombatLog-%02d%02d%02d_%02d%02d%02d.txt", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

TEST_F(Driver, AutoTickChoosesNewCompleteLogsSinceTheStart) {
  const std::int64_t now = test::unixNow();
  const std::int64_t since = now - 3600;
  const std::string ready = nameAt(now - 700), open = nameAt(now - 1500), skipped = nameAt(now - 3000);
  using S = test::Session;
  // Each session starts 5 s after the name time of one log: ready's is stopped with a place,
  // open's is still running and skipped's is marked skip.
  g.putSv(test::svText({S{.start = static_cast<double>(now - 695), .place = "Ashen Vault"},
                        S{.start = static_cast<double>(now - 1495), .stopped = false},
                        S{.start = static_cast<double>(now - 2995), .skip = true}}),
          now);
  // old is written 1 s before the start and is left out; edge is written at the start itself and
  // is chosen.
  g.put("WoWCombatLog-old.txt", test::combatLog("old"), since - 1);
  g.put("WoWCombatLog-edge.txt", test::combatLog("edge"), since);
  // fresh, last written 840 s ago, is not chosen, while quiet, 960 s ago, is; done is already in
  // the uploaded map.
  g.put("WoWCombatLog-fresh.txt", test::combatLog("fresh"), now - 840);
  g.put("WoWCombatLog-quiet.txt", test::combatLog("quiet", "Emberdeep"), now - 960);
  g.put("WoWCombatLog-done.txt", test::combatLog("done"), now - 1000);
  // ready was written only 60 s ago but is still chosen; open and skipped are not.
  g.put(ready, test::combatLog("ready"), now - 60);
  g.put(open, test::combatLog("open"), now - 1200);
  g.put(skipped, test::combatLog("skipped"), now - 2400);
  // The tray option on: notifications show only while the tray icon does.
  setUp({{"autoUpload", true},
         {"autoSince", since},
         {"tray", true},
         {"uploaded", {{"WoWCombatLog-done.txt", stampOf("WoWCombatLog-done.txt")}}}});

  test::RunResult r = run("!tick auto\n!tick auto");
  test::PageOut p = test::readPage(r.lines());
  // The chosen logs come newest first: written now - 60, now - 960 and now - 3600.
  const std::vector<std::string> chosen = {ready, "WoWCombatLog-quiet.txt", "WoWCombatLog-edge.txt"};
  auto ev = p.of("auto");
  ASSERT_EQ(ev.size(), 2u) << r.out << "\nthe second tick finds nothing left";
  EXPECT_EQ(ev[0], (Json{{"state", "start"}, {"names", chosen}}));
  EXPECT_EQ(ev[1], (Json{{"state", "done"}, {"done", 3}, {"total", 3}}));
  std::vector<std::string> sent;
  for (const auto& n : chosen) sent.push_back(n + ".gz");
  EXPECT_EQ(uploadedNames(), sent);
  // With the tray on, the notification goes to standard error, places in the order of the chosen
  // logs.
  EXPECT_NE(r.err.find("notify: Valdrake: Ashen Vault, Emberdeep – 3 log uploaded – the reports will be ready in a "
                       "few minutes.\n"),
            std::string::npos)
      << r.err;
  for (const auto& n : chosen) EXPECT_EQ(config()["uploaded"][n], stampOf(n));
}

// A file name that is not UTF-8 (a Latin-1 "été") is listed under a name
// that travels to the page and back, goes up by hand and by itself, and is
// recorded under that name; a "%" in a name is written so it cannot clash.
TEST_F(Driver, ALogNameThatIsNotUtf8IsListedUploadedAndRecorded) {
  const std::int64_t now = test::unixNow();
  // Each byte that is not UTF-8 is listed as % and two upper-case hex digits, and "%" itself as
  // %25, so a listed name never matches another file's raw name.
  const std::string raw = "WoWCombatLog-\xE9t\xE9.txt", listed = "WoWCombatLog-%E9t%E9.txt";
  const std::string percent = "WoWCombatLog-100%.txt", percentListed = "WoWCombatLog-100%25.txt";
  g.put(raw, test::combatLog("latin1"), now - 1000);
  g.put(percent, test::combatLog("percent"), now - 5000);
  setUp({{"autoUpload", true}, {"autoSince", now - 3000}});

  // Scan, tick, scan, then an upload by hand of the %-named log, a lower-case spelling of the
  // escaped name and a bad escape, then a last scan.
  test::PageOut p = test::readPage(run("[1,\"scan\",[]]\n!tick auto\n[2,\"scan\",[]]\n!wait\n"
                                       "[3,\"upload\",[[\"" + percentListed + "\",\"WoWCombatLog-%e9t%e9.txt\","
                                       "\"WoWCombatLog-%zz.txt\"]]]\n!wait\n[4,\"scan\",[]]")
                                       .lines());
  auto names = [](const Json& scan) {
    std::vector<std::string> out;
    for (const auto& row : scan["logs"]) out.push_back(row["name"].get<std::string>() + " " + row["status"].get<std::string>());
    return out;
  };
  EXPECT_EQ(names(p.results[1]), (std::vector<std::string>{listed + " new", percentListed + " new"}));
  // The Latin-1 log (now - 1000) falls after the start (now - 3000) and goes up by itself; the "%"
  // log (now - 5000) does not and waits for the hand upload.
  EXPECT_EQ(names(p.results[2]), (std::vector<std::string>{listed + " uploaded", percentListed + " new"}))
      << "the automatic upload found the file behind the listed name";
  EXPECT_EQ(names(p.results[4]), (std::vector<std::string>{listed + " uploaded", percentListed + " uploaded"}));
  EXPECT_EQ(uploadedNames(), (std::vector<std::string>{listed + ".gz", percentListed + ".gz"}));
  // The uploaded map is keyed by the listed names, with the stamps of the raw files behind them.
  EXPECT_EQ(config()["uploaded"], (Json{{listed, stampOf(raw)}, {percentListed, stampOf(percent)}}));

  // Names no listing gives are clear errors, never a silent miss.
  std::vector<Json> errors;
  for (const auto& e : p.of("progress"))
    if (e["state"] == "error") errors.push_back(e);
  ASSERT_EQ(errors.size(), 2u);
  // Only the exact listed spelling finds the file: the lower-case hex form is refused like the bad
  // escape.
  EXPECT_EQ(errors[0]["error"], "stat WoWCombatLog-%e9t%e9.txt: not a listed log name");
  EXPECT_EQ(errors[1]["error"], "stat WoWCombatLog-%zz.txt: not a listed log name");
}

// Bytes that are not UTF-8 in every text of the account file: the list, the
// automatic upload and the people sync go on.
TEST_F(Driver, SavedVariablesTextsThatAreNotUtf8BreakNothing) {
  const std::int64_t now = test::unixNow();
  const std::string bad = "\xE9\xFF\xC3(\xED\xA0\x80";  // Latin-1, a stray byte, a cut sequence, a surrogate
  const std::string name = nameAt(now - 1000);
  // One stopped session with one successful encounter and two raid zones, plus people and verify,
  // with the bad bytes in values, in names and in a key.
  g.putSv("ValdrakeDB = {\n\t[\"sessions\"] = {\n\t\t{\n"
          "\t\t\t[\"startLocal\"] = " + std::to_string(now - 995) + ",\n\t\t\t[\"stop\"] = true,\n"
          "\t\t\t[\"code\"] = \"C" + bad + "\",\n"
          "\t\t\t[\"zones\"] = {\n\t\t\t\t{ [\"instanceType\"] = \"raid" + bad + "\", [\"instance\"] = \"Ash" + bad +
          "\" },\n\t\t\t\t{ [\"instanceType\"] = \"raid\", [\"instance\"] = \"Vault" + bad + "\" },\n\t\t\t},\n"
          "\t\t\t[\"encounters\"] = {\n\t\t\t\t{ [\"id\"] = 1, [\"name\"] = \"Boss" + bad +
          "\", [\"success\"] = true },\n\t\t\t},\n"
          "\t\t\t[\"" + bad + "\"] = \"" + bad + "\",\n\t\t},\n\t},\n"
          "\t[\"people\"] = {\n\t\t[\"Kira" + bad + "\"] = {\n\t\t\t[\"note\"] = \"" + bad + "\",\n\t\t},\n\t},\n"
          "\t[\"verify\"] = \"" + bad + "\",\n}\n",
          now);
  g.put(name, test::combatLog("bytes"), now - 900);
  setUp({{"autoUpload", true}, {"autoSince", now - 3000}});

  test::RunResult r = run("[1,\"scan\",[]]\n!wait\n!tick auto\n!tick people\n[2,\"verify\",[\"\"]]\n!wait\n"
                          "[3,\"scan\",[]]");
  test::PageOut p = test::readPage(r.lines());
  ASSERT_EQ(p.results[1]["logs"].size(), 1u) << r.out;
  const Json& row = p.results[1]["logs"][0];
  EXPECT_EQ(row["addon"], true) << row;
  // The place is checked only for its leading readable text.
  EXPECT_TRUE(row["place"].get<std::string>().starts_with("Vault")) << row;
  EXPECT_EQ(row["kills"], 1);
  EXPECT_EQ(uploadedNames(), (std::vector<std::string>{name + ".gz"})) << "the automatic upload went on";
  EXPECT_EQ(p.results[3]["logs"][0]["status"], "uploaded");
  EXPECT_EQ(s.requests(0, "/api/people").size(), 1u) << "the people sync went on";
  // The verify call still got an answer.
  EXPECT_TRUE(p.results.contains(2)) << r.out;
}

TEST_F(Driver, SetAutoLeavesOutWhatWasFinishedBefore) {
  const std::int64_t before = test::unixNow();
  const std::string ready = nameAt(before - 700);
  g.putSv(test::svText({test::Session{.start = static_cast<double>(before - 695)}}), before);
  // The session is stopped and the log has been quiet a minute, yet switching on must not pick it
  // up.
  g.put(ready, test::combatLog("ready"), before - 60);  // finished a minute ago, complete
  setUp();
  test::RunResult r = run(R"([1,"setAuto",["1"]])");
  const std::int64_t after = test::unixNow();
  test::PageOut p = test::readPage(r.lines());
  EXPECT_EQ(p.results[1], true);
  EXPECT_TRUE(p.of("auto").empty()) << r.out;
  EXPECT_TRUE(uploadedNames().empty());
  Json c = config();
  EXPECT_EQ(c["autoUpload"], true);
  // The start lies between the two clock readings taken around the run.
  EXPECT_GE(c["autoSince"].get<std::int64_t>(), before);
  EXPECT_LE(c["autoSince"].get<std::int64_t>(), after);

  // Off keeps the start; the tick then does nothing at all.
  std::int64_t since = c["autoSince"];
  r = run("[2,\"setAuto\",[\"0\"]]\n!wait\n!tick auto");
  c = config();
  // Switched off, autoUpload is absent from the file rather than false, while autoSince keeps its
  // value.
  EXPECT_FALSE(c.contains("autoUpload"));
  EXPECT_EQ(c["autoSince"], since);
}

TEST_F(Driver, LoopsRunWithTheFlagAndEndWithTheDriver) {
  setUp();
  // With --loops the driver answers init and still ends with status 0 when its input ends.
  test::RunResult r = test::runHeadless(data.path(), "[1,\"init\",[]]\n!wait\n", env(), {"--loops"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readPage(r.lines()).results.size(), 1u);
}

}  // namespace
}  // namespace vd
