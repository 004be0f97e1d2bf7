// The automatic upload tick and setAuto in this process, on a moved clock.
#include <gtest/gtest.h>

#include "background/auto.h"
#include "tests/background/inproc.h"

namespace vd {
namespace {

using std::chrono::seconds;

// Both clocks read the plain field `now` as whole seconds, so a test moves wall and steady time
// together just by adding to it; every test starts with automatic upload on and its start 7200 s
// back.
struct Tick : ::testing::Test, test::InProc {
  std::int64_t now = test::unixNow();
  Tick() {
    app.setClock([this] { return Clock::time_point(seconds(now)); });
    app.setSteadyClock([this] { return SteadyClock::time_point(seconds(now)); });
    cfg->setAutoUpload(true);
    cfg->setAutoSince(now - 7200);
  }
  // A log the addon does not cover, last written `age` seconds ago.
  void quietLog(const std::string& name, std::int64_t age, const std::string& place = "") {
    g.put(name, test::combatLog(name, place), now - age);
  }
};

TEST_F(Tick, NothingWithoutSwitchKeyOrFolder) {
  quietLog("WoWCombatLog-a.txt", 3600);
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"switched off", [&] { cfg->setAutoUpload(false); }},
      {"no key", [&] { cfg->setKey(""); }},
      {"no game folder", [&] { cfg->setWoW(""); }},
  };
  // Each case breaks one setting, ticks once and then puts all three back (the key was saved
  // before the change), so the next case starts from a working setup and only its own change is
  // tested.
  for (const auto& c : cases) {
    std::string key = cfg->Key();
    c.change();
    autoTick(app);
    // Not even a start event: a tick that lacks the switch, the key or the folder emits nothing at
    // all.
    EXPECT_TRUE(ui.page().events.empty()) << c.what;
    cfg->setAutoUpload(true);
    cfg->setKey(key);
    cfg->setWoW(g.wow);
  }
  // Across all three cases no upload request reached the server.
  EXPECT_TRUE(s.requests(0, "/api/upload").empty());
}

TEST_F(Tick, FirstTickWithoutAStartOnlySetsIt) {
  // A start of 0 means no start yet.
  cfg->setAutoSince(0);
  quietLog("WoWCombatLog-a.txt", 3600);
  autoTick(app);
  // The first tick only stamps the start with the current time, in memory and in config.json.
  EXPECT_EQ(cfg->AutoSince(), now);
  EXPECT_NE(test::slurp(dd.file("config.json")).find("\"autoSince\": " + std::to_string(now)), std::string::npos);
  // The log was written at now - 3600, before the new start of now, so the second tick leaves it
  // out.
  autoTick(app);
  EXPECT_TRUE(ui.page().events.empty()) << "a log older than the start is never chosen";
  EXPECT_TRUE(s.requests(0, "/api/upload").empty());
}

TEST_F(Tick, PlacesOfTheChosenLogsLeadTheNotification) {
  quietLog("WoWCombatLog-fails.txt", 1000);
  quietLog("WoWCombatLog-goes.txt", 2000, "Emberdeep");
  // Only one upload gets the 502, so "fails" (1000 s old) is refused and "goes" (2000 s old) goes
  // through.
  failUploads(502);  // the first sent: the newest
  autoTick(app);
  test::PageOut p = ui.page();
  auto ev = p.of("auto");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (Json{{"state", "start"}, {"names", {"WoWCombatLog-fails.txt", "WoWCombatLog-goes.txt"}}}));
  EXPECT_EQ(ev[1], (Json{{"state", "done"}, {"done", 1}, {"total", 2}}));
  // The notification counts only the uploaded log, and its place comes from that log, not from the
  // failed one.
  EXPECT_EQ(ui.notes(), (std::vector<std::string>{
                            "Valdrake: Emberdeep – 1 log uploaded – the reports will be ready in a few minutes."}));

  // The failed log waits out its minute; the uploaded one is done with.
  ui.clear();
  // Straight after the run the failed log is not offered again; 61 s later it is, alone, because
  // the uploaded one is done with.
  autoTick(app);
  EXPECT_TRUE(ui.page().events.empty());
  now += 61;
  autoTick(app);
  EXPECT_EQ(ui.page().of("auto").at(0)["names"], Json({"WoWCombatLog-fails.txt"}));
}

TEST_F(Tick, NothingUploadedStillEndsTheRunWithoutNotification) {
  const std::string same = test::combatLog("same");
  g.put("WoWCombatLog-first.txt", same, now - 5000);
  // The page's own upload sends these bytes first, so the server already holds them when the copy
  // is ticked.
  ASSERT_EQ(call("upload", {R"(["WoWCombatLog-first.txt"])"})["done"], 1);
  g.put("WoWCombatLog-copy.txt", same, now - 1000);  // the server holds these bytes already
  ui.clear();
  autoTick(app);
  auto ev = ui.page().of("auto");
  ASSERT_EQ(ev.size(), 2u);
  // The run still ends with a done event, here 0 of 1.
  EXPECT_EQ(ev[1], (Json{{"state", "done"}, {"done", 0}, {"total", 1}}));
  EXPECT_TRUE(ui.notes().empty());
  EXPECT_NE(cfg->uploadedStamp("WoWCombatLog-copy.txt"), "") << "a duplicate is recorded";
}

TEST_F(Tick, ARunFromThePageLeavesOnlyTheStartEvent) {
  quietLog("WoWCombatLog-a.txt", 1000);
  // With the batch held, the tick gets only as far as its start event and sends nothing.
  ASSERT_TRUE(app.beginBatch());  // as while the page's run goes on
  autoTick(app);
  app.endBatch();
  test::PageOut p = ui.page();
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].first, "auto");
  EXPECT_EQ(p.events[0].second["state"], "start");
  EXPECT_TRUE(s.requests(0, "/api/upload").empty());
}

TEST_F(Tick, SetAutoMovesTheStartAndTicksAtOnce) {
  quietLog("WoWCombatLog-a.txt", 1000);  // would be chosen under the old start
  EXPECT_EQ(call("setAuto", {R"("0")"}), true);
  EXPECT_FALSE(cfg->AutoUpload());
  EXPECT_EQ(cfg->AutoSince(), now - 7200) << "switching off keeps the start";

  now += 5;
  EXPECT_EQ(call("setAuto", {R"("1")"}), true);
  // Switching on ticks at once, so the test waits for that work before reading the settings.
  app.waitIdle();
  EXPECT_TRUE(cfg->AutoUpload());
  EXPECT_EQ(cfg->AutoSince(), now);
  EXPECT_TRUE(ui.page().events.empty()) << "the log is older than the new start";

  // Written at the start to the second, and quiet for 15 minutes since.
  g.put("WoWCombatLog-b.txt", test::combatLog("b"), now);
  // The log is now 900 s quiet, but switching on again moves the start to the new now, after its
  // write, so it is still left out.
  now += 900;
  EXPECT_EQ(call("setAuto", {R"("1")"}), true) << "on again: the start moves once more";
  app.waitIdle();
  EXPECT_EQ(cfg->AutoSince(), now);
  EXPECT_TRUE(ui.page().events.empty());
  std::string saved = test::slurp(dd.file("config.json"));
  EXPECT_NE(saved.find("\"autoUpload\": true"), std::string::npos) << saved;
}

// The log's time equals the start exactly (now - 7200), and it is chosen: the bound is inclusive.
TEST_F(Tick, ALogAtTheStartToTheSecondIsChosen) {
  g.put("WoWCombatLog-b.txt", test::combatLog("b"), now - 7200);
  autoTick(app);
  EXPECT_EQ(ui.page().of("auto").at(0)["names"], Json({"WoWCombatLog-b.txt"}));
}

}  // namespace
}  // namespace vd
