// The upload runner in this process: back-off after a failure, exclusive
// runs, and the busy flag on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "background/runner.h"
#include "core/files.h"
#include "core/retry.h"
#include "logs/loglist.h"
#include "tests/background/inproc.h"

namespace vd {
namespace {

struct Runner : ::testing::Test, test::InProc {};

// A name from the page is taken as it is: one that names no log of the list
// gets an error event, and nothing is sent or recorded, not even for the log
// a cut name would reach.
TEST_F(Runner, ANameOfNoListedLogIsRefusedNeverCut) {
  const std::string real = "WoWCombatLog-010125_100000.txt";
  g.put(real, test::combatLog("real"));
  g.put("notalog.txt", test::combatLog("other"));
  g.put("WoWCombatLog-small.txt", "3/10 20:00:00.000  COMBAT_LOG_VERSION,20\n");
  const std::vector<std::string> names = {
      "WoWCombatLog-x/" + real,
      "WoWCombatLog-x\\" + real,
      "Logs/" + real,
      std::string("WoWCombatLog-010125_100000.txt\0.gz", 34),
      std::string("WoWCombatLog-x\0", 15) + real,
      "notalog.txt",
      "WoWCombatLog-small.txt",
      "..",
      "",
  };
  uploadNames(app, names);
  auto ev = ui.page().of("progress");
  ASSERT_EQ(ev.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(names[i]));
    EXPECT_EQ(ev[i], (Json{{"name", names[i]}, {"state", "error"}, {"error", "stat " + names[i] + ": not a listed log name"}}));
  }
  EXPECT_TRUE(s.requests(0, "/api/upload").empty()) << s.requests(0, "/api/upload").dump();
  EXPECT_EQ(cfg->uploadedStamp(real), "");
  call("markDone", {jsonEncode(Json(names))});
  EXPECT_EQ(test::slurp(dd.file("config.json")).find(real), std::string::npos) << "nothing recorded";

  // The listed name itself goes up.
  EXPECT_EQ(uploadNames(app, {real}).done, 1);
  EXPECT_EQ(s.requests(0, "/api/upload").back()["parts"][0]["filename"], real + ".gz");
}

#ifndef _WIN32
// A log-named link that leads out of the Logs folder is no listed log: it is
// left out of the list and refused by name. A link within the folder is a log.
// A real log whose name holds "\" is not listed either.
TEST_F(Runner, ALinkOutOfTheLogsFolderAndABackslashNameAreNeitherListedNorSent) {
  test::TempDir outside;
  test::spit(outside / "secret.txt", test::combatLog("secret"));
  std::filesystem::create_symlink(outside / "secret.txt", g.log("WoWCombatLog-out.txt"));
  g.put("WoWCombatLog-in.txt", test::combatLog("in"));
  std::filesystem::create_symlink(g.log("WoWCombatLog-in.txt"), g.log("WoWCombatLog-inlink.txt"));
  g.put("WoWCombatLog-x\\WoWCombatLog-010125_100000.txt", test::combatLog("backslash"));
  std::vector<std::string> listed;
  for (const auto& row : scanLogs(*cfg)) listed.push_back(row.Name);
  EXPECT_EQ(listed, (std::vector<std::string>{"WoWCombatLog-inlink.txt", "WoWCombatLog-in.txt"}));

  uploadNames(app, {"WoWCombatLog-out.txt", "WoWCombatLog-x\\WoWCombatLog-010125_100000.txt", "WoWCombatLog-inlink.txt"});
  auto ev = ui.page().of("progress");
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0]["error"], "stat WoWCombatLog-out.txt: not a listed log name");
  EXPECT_EQ(ev[1]["error"], "stat WoWCombatLog-x\\WoWCombatLog-010125_100000.txt: not a listed log name");
  EXPECT_EQ(ev.back(), (Json{{"name", "WoWCombatLog-inlink.txt"}, {"state", "done"}, {"pct", 100}}));
  auto sent = s.requests(0, "/api/upload");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["parts"][0]["filename"], "WoWCombatLog-inlink.txt.gz");
}
#endif

TEST_F(Runner, AServerErrorIsLoggedAndBackedOff) {
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  failUploads(502);
  UploadRun run = uploadNames(app, {"WoWCombatLog-a.txt"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.done, 0);
  auto ev = ui.page().of("progress");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), (Json{{"name", "WoWCombatLog-a.txt"}, {"state", "error"}, {"error", "HTTP 502"}}));
  EXPECT_NE(log().find("  WoWCombatLog-a.txt: HIBA HTTP 502"), std::string::npos);
  EXPECT_FALSE(retryOK(app, "WoWCombatLog-a.txt"));
  EXPECT_EQ(cfg->uploadedStamp("WoWCombatLog-a.txt"), "");
  EXPECT_EQ(cfg->Key().empty(), false) << "only a refused key is dropped";
}

// The player signs out and in while an upload is on the way: the server's
// refusal of the key that upload carried must not sign out the new login.
TEST_F(Runner, ARefusalOfTheKeyARequestCarriedLeavesANewerLoginAlone) {
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  const std::string old = cfg->Key();
  // The server holds its answer for 3 s once it has the whole body; the key
  // is checked after that.
  s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "slow"}, {"delayMs", 3000}});
  std::thread up([this] { uploadNames(app, {"WoWCombatLog-a.txt"}); });
  const Json sent{{"name", "WoWCombatLog-a.txt"}, {"state", "up"}, {"pct", 100}};
  for (int i = 0; i < 400; ++i) {
    auto ev = ui.page().of("progress");
    if (std::find(ev.begin(), ev.end(), sent) != ev.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  s.adminPost("revoke", {{"key", old}});
  const std::string fresh = s.keyFor("Aldric");
  cfg->setKey(fresh);
  up.join();
  EXPECT_EQ(ui.page().of("progress").back(), (Json{{"name", "WoWCombatLog-a.txt"}, {"state", "error"}, {"error", "auth"}}));
  EXPECT_EQ(cfg->Key(), fresh);
  EXPECT_TRUE(ui.page().of("loggedout").empty());
  EXPECT_NE(log().find("a szerver egy korábbi feltöltő-kulcsot utasított el"), std::string::npos) << log();

  // The stored key refused in turn signs out.
  s.adminPost("revoke", {{"key", fresh}});
  uploadNames(app, {"WoWCombatLog-a.txt"});
  EXPECT_EQ(cfg->Key(), "");
  EXPECT_EQ(ui.page().of("loggedout").size(), 1u);
}

// A redirect of the upload, and a server error whose body claims success,
// leave the log not uploaded: it is sent again on the next run.
TEST_F(Runner, ARedirectOrAServerErrorNeverMarksALogUploaded) {
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  const Json faults[] = {
      {{"kind", "redirect"}, {"status", 303}, {"location", "/api/upload"}},
      {{"kind", "status"}, {"status", 500}, {"body", R"({"ok":true,"duplicate":false})"}, {"contentType", "application/json"}},
  };
  for (Json f : faults) {
    SCOPED_TRACE(f.dump());
    f["path"] = "/api/upload";
    f["method"] = "POST";
    s.fault(f);
    ui.clear();
    EXPECT_EQ(uploadNames(app, {"WoWCombatLog-a.txt"}).done, 0);
    EXPECT_EQ(ui.page().of("progress").back()["state"], "error") << ui.page().of("progress").back();
    EXPECT_EQ(cfg->uploadedStamp("WoWCombatLog-a.txt"), "");
  }
  EXPECT_EQ(uploadNames(app, {"WoWCombatLog-a.txt"}).done, 1);
  EXPECT_NE(cfg->uploadedStamp("WoWCombatLog-a.txt"), "");
  EXPECT_EQ(s.requests(0, "/api/upload").size(), 3u) << "nothing sent again as a GET";
}

TEST_F(Runner, ANameThatIsNoFileIsAnErrorEventOnly) {
  std::filesystem::create_directories(g.log("WoWCombatLog-folder.txt"));
  uploadNames(app, {"..", "WoWCombatLog-folder.txt", "WoWCombatLog-gone.txt"});
  auto ev = ui.page().of("progress");
  ASSERT_EQ(ev.size(), 3u);
  for (const auto& e : ev) EXPECT_EQ(e["state"], "error") << e;
  EXPECT_EQ(ev[2]["error"], test::goneText(g.log("WoWCombatLog-gone.txt")));
  EXPECT_TRUE(s.requests(0, "/api/upload").empty());
  EXPECT_EQ(log().find("HIBA"), std::string::npos) << "a missing file is not logged";
  EXPECT_TRUE(retryOK(app, "WoWCombatLog-gone.txt")) << "nor put into back-off";

  cfg->setWoW("");
  ui.clear();
  uploadNames(app, {"WoWCombatLog-gone.txt"});
  EXPECT_EQ(ui.page().of("progress").at(0)["error"], "stat WoWCombatLog-gone.txt: no game folder");
}

TEST_F(Runner, OneRunAtATime) {
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  g.put("WoWCombatLog-b.txt", test::combatLog("b"));
  // The answer comes in two halves with a pause: the first run is still on
  // after the server has recorded its request.
  s.fault({{"path", "/api/upload"}, {"kind", "stall"}, {"delayMs", 1500}});
  Json first;
  std::thread t([&] { first = call("upload", {R"(["WoWCombatLog-a.txt"])"}); });
  s.waitRequests(1, "/api/upload");
  EXPECT_EQ(call("upload", {R"(["WoWCombatLog-b.txt"])"}), (Json{{"ok", false}, {"error", "busy"}}));
  t.join();
  EXPECT_EQ(first["done"], 1);
  for (const auto& e : ui.page().of("progress")) EXPECT_EQ(e["name"], "WoWCombatLog-a.txt") << "the refused run sends nothing";
  EXPECT_EQ(call("upload", {R"(["WoWCombatLog-b.txt"])"})["done"], 1) << "free again once the run ended";
}

TEST_F(Runner, EachLogIsSavedAtOnceWithTheStampTakenBeforeItWentUp) {
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  g.put("WoWCombatLog-b.txt", test::combatLog("b"));
  auto stampNow = [&](const char* n) { return stamp(*fileMeta(g.log(n))); };
  const std::string a = stampNow("WoWCombatLog-a.txt"), b = stampNow("WoWCombatLog-b.txt");
  s.fault({{"path", "/api/upload"}, {"kind", "stall"}, {"delayMs", 1500}, {"after", 1}});
  UploadRun run;
  std::thread t([&] { run = uploadNames(app, {"WoWCombatLog-a.txt", "WoWCombatLog-b.txt"}); });
  s.waitRequests(2, "/api/upload");
  // While the second is still on: the first is on disk already.
  Json saved = Json::parse(test::slurp(dd.file("config.json")));
  EXPECT_EQ(saved["uploaded"], (Json{{"WoWCombatLog-a.txt", a}}));
  // The second grows meanwhile: its record keeps the state that was sent.
  std::string more = test::slurp(g.log("WoWCombatLog-b.txt")) + "3/10 21:00:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,0x0\n";
  test::spit(g.log("WoWCombatLog-b.txt"), more);
  test::setMtime(g.log("WoWCombatLog-b.txt"), test::unixNow() + 10);
  t.join();
  EXPECT_EQ(run.done, 2);
  EXPECT_EQ(cfg->uploadedStamp("WoWCombatLog-b.txt"), b);
  EXPECT_NE(stampNow("WoWCombatLog-b.txt"), b);
}

// A window whose first progress script throws, as a failing dispatch would.
class ThrowingUi final : public Ui {
 public:
  void dispatch(std::function<void()> task) override { task(); }
  void runScript(const std::string&) override {
    if (!thrown_.exchange(true)) throw std::runtime_error("window gone");
  }
  void present() override {}
  std::optional<std::string> pickFolder(const std::string&, const std::string&) override { return std::nullopt; }

 private:
  std::atomic<bool> thrown_{false};
};

TEST_F(Runner, BusyIsClearedWhenARunThrows) {
  g.put("WoWCombatLog-a.txt", test::combatLog("a"));
  ThrowingUi bad;
  app.setWindow(&bad);
  EXPECT_THROW(uploadNames(app, {"WoWCombatLog-a.txt"}), std::runtime_error);
  {
    EXPECT_FALSE(app.busy());
  }
  EXPECT_TRUE(uploadNames(app, {"WoWCombatLog-a.txt"}).started);
}

}  // namespace
}  // namespace vd
