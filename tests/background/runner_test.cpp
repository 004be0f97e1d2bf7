// The upload runner in this process: back-off after a failure, exclusive
// runs, and the busy flag on every way out.
#include <gtest/gtest.h>

#include <thread>

#include "background/runner.h"
#include "core/files.h"
#include "core/retry.h"
#include "logs/loglist.h"
#include "tests/background/inproc.h"

namespace vd {
namespace {

struct Runner : ::testing::Test, test::InProc {};

TEST(BaseName, DropsEveryFolderPart) {
  EXPECT_EQ(baseName("WoWCombatLog.txt"), "WoWCombatLog.txt");
  EXPECT_EQ(baseName("a/b/WoWCombatLog.txt"), "WoWCombatLog.txt");
  EXPECT_EQ(baseName(R"(C:\Games\Logs\WoWCombatLog.txt)"), "WoWCombatLog.txt");
  EXPECT_EQ(baseName("/abs/dir/"), "");
}

TEST_F(Runner, AServerErrorIsLoggedAndBackedOff) {
  g.put("a.txt", test::combatLog("a"));
  failUploads(502);
  UploadRun run = uploadNames(app, {"a.txt"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.done, 0);
  auto ev = ui.page().of("progress");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), (Json{{"name", "a.txt"}, {"state", "error"}, {"error", "HTTP 502"}}));
  EXPECT_NE(log().find("  a.txt: HIBA HTTP 502"), std::string::npos);
  EXPECT_FALSE(retryOK(app, "a.txt"));
  EXPECT_EQ(cfg->uploadedStamp("a.txt"), "");
  EXPECT_EQ(cfg->Key().empty(), false) << "only a refused key is dropped";
}

TEST_F(Runner, ANameThatIsNoFileIsAnErrorEventOnly) {
  std::filesystem::create_directories(g.log("folder.txt"));
  uploadNames(app, {"..", "folder.txt", "gone.txt"});
  auto ev = ui.page().of("progress");
  ASSERT_EQ(ev.size(), 3u);
  for (const auto& e : ev) EXPECT_EQ(e["state"], "error") << e;
  EXPECT_EQ(ev[2]["error"], test::goneText(g.log("gone.txt")));
  EXPECT_TRUE(s.requests(0, "/api/upload").empty());
  EXPECT_EQ(log().find("HIBA"), std::string::npos) << "a missing file is not logged";
  EXPECT_TRUE(retryOK(app, "gone.txt")) << "nor put into back-off";

  cfg->setWoW("");
  ui.clear();
  uploadNames(app, {"gone.txt"});
  EXPECT_EQ(ui.page().of("progress").at(0)["error"], "stat gone.txt: no game folder");
}

TEST_F(Runner, OneRunAtATime) {
  g.put("a.txt", test::combatLog("a"));
  g.put("b.txt", test::combatLog("b"));
  // The answer comes in two halves with a pause: the first run is still on
  // after the server has recorded its request.
  s.fault({{"path", "/api/upload"}, {"kind", "stall"}, {"delayMs", 1500}});
  Json first;
  std::thread t([&] { first = call("upload", {R"(["a.txt"])"}); });
  s.waitRequests(1, "/api/upload");
  EXPECT_EQ(call("upload", {R"(["b.txt"])"}), (Json{{"ok", false}, {"error", "busy"}}));
  t.join();
  EXPECT_EQ(first["done"], 1);
  for (const auto& e : ui.page().of("progress")) EXPECT_EQ(e["name"], "a.txt") << "the refused run sends nothing";
  EXPECT_EQ(call("upload", {R"(["b.txt"])"})["done"], 1) << "free again once the run ended";
}

TEST_F(Runner, EachLogIsSavedAtOnceWithTheStampTakenBeforeItWentUp) {
  g.put("a.txt", test::combatLog("a"));
  g.put("b.txt", test::combatLog("b"));
  auto stampNow = [&](const char* n) { return stamp(*fileMeta(g.log(n))); };
  const std::string a = stampNow("a.txt"), b = stampNow("b.txt");
  s.fault({{"path", "/api/upload"}, {"kind", "stall"}, {"delayMs", 1500}, {"after", 1}});
  UploadRun run;
  std::thread t([&] { run = uploadNames(app, {"a.txt", "b.txt"}); });
  s.waitRequests(2, "/api/upload");
  // While the second is still on: the first is on disk already.
  Json saved = Json::parse(test::slurp(dd.file("config.json")));
  EXPECT_EQ(saved["uploaded"], (Json{{"a.txt", a}}));
  // The second grows meanwhile: its record keeps the state that was sent.
  std::string more = test::slurp(g.log("b.txt")) + "3/10 21:00:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,0x0\n";
  test::spit(g.log("b.txt"), more);
  test::setMtime(g.log("b.txt"), test::unixNow() + 10);
  t.join();
  EXPECT_EQ(run.done, 2);
  EXPECT_EQ(cfg->uploadedStamp("b.txt"), b);
  EXPECT_NE(stampNow("b.txt"), b);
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
  g.put("a.txt", test::combatLog("a"));
  ThrowingUi bad;
  app.setWindow(&bad);
  EXPECT_THROW(uploadNames(app, {"a.txt"}), std::runtime_error);
  {
    EXPECT_FALSE(app.busy());
  }
  EXPECT_TRUE(uploadNames(app, {"a.txt"}).started);
}

}  // namespace
}  // namespace vd
