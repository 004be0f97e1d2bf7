// The automation loop's order and resilience, and the whole background side
// under calls that come at the same time.
#include <gtest/gtest.h>

#include "app/compose.h"
#include "background/auto.h"
#include "background/loop.h"
#include "tests/background/inproc.h"
#include "tests/support/headless_run.h"

namespace vd {
namespace {

constexpr LoopTiming kFast{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};

TEST(Loop, JobsRunInOrderAndAFailingJobNeverStopsIt) {
  test::DataDir dd;
  auto cfg = Config::fromJson("{}");
  App app(*cfg);
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](const std::string& job) {
    std::lock_guard lock(mu);
    ran.push_back(job);
  };
  std::vector<LoopJob> jobs{{"items",
                             [&](App&) {
                               note("items");
                               throw std::runtime_error("scan broke");
                             }},
                            {"auto",
                             [&](App&) {
                               note("auto");
                               throw 7;
                             }},
                            {"people", [&](App&) { note("people"); }}};
  {
    AutomationLoop loops(app, kFast, jobs);
    ASSERT_TRUE(test::eventually(30, [&] { return loops.passes() >= 3; }));
  }  // stops here, between passes or after the one under way
  std::lock_guard lock(mu);
  ASSERT_GE(ran.size(), 9u);
  for (std::size_t i = 0; i + 2 < ran.size(); i += 3)
    EXPECT_EQ((std::vector<std::string>(ran.begin() + static_cast<long>(i), ran.begin() + static_cast<long>(i) + 3)),
              (std::vector<std::string>{"items", "auto", "people"}));
  EXPECT_EQ(ran.size() % 3, 0u) << "a pass is never cut short";
  std::string log = test::slurp(dd.file("uploader.log"));
  EXPECT_NE(log.find("PANIC items: scan broke"), std::string::npos);
  EXPECT_NE(log.find("PANIC auto: unknown exception"), std::string::npos);
}

// The program's pass: the item scan, the automatic upload, the people sync,
// the log folder's clean-up, in that order.
TEST(Loop, TheProgramsPassRunsItsFourJobsInOrder) {
  std::vector<std::string> names;
  for (const LoopJob& job : loopJobs()) names.push_back(job.name);
  EXPECT_EQ(names, (std::vector<std::string>{"items", "auto", "people", "tidy"}));
}

TEST(Loop, StopsAtOnceWhileWaiting) {
  auto cfg = Config::fromJson("{}");
  App app(*cfg);
  AutomationLoop loops(app, LoopTiming{});  // five seconds to the first pass: never reached
  EXPECT_EQ(loops.passes(), 0);
}

// A batch, list scans, forgets and switching auto upload on, all at once,
// with the loop ticking beside them: the run stays exclusive and the
// settings stay whole (ThreadSanitizer watches the rest).
TEST(Concurrency, BatchScanForgetAndSetAutoTogether) {
  test::InProc rig;
  registerAll(rig.app);  // the real dispatcher: scan and forget too
  const std::int64_t now = test::unixNow();
  for (int i = 0; i < 4; ++i)
    rig.g.put("WoWCombatLog-" + std::to_string(i) + ".txt", test::combatLog("c" + std::to_string(i)), now - 3600 - i);
  rig.cfg->setAutoUpload(true);
  rig.cfg->setAutoSince(now - 7200);
  {
    AutomationLoop loops(rig.app, kFast);
    std::int64_t id = 1;
    for (int round = 0; round < 3; ++round) {
      rig.app.api(id++, "upload", {R"(["WoWCombatLog-0.txt","WoWCombatLog-1.txt","WoWCombatLog-2.txt"])"});
      rig.app.api(id++, "scan", {});
      rig.app.api(id++, "forget", {});
      rig.app.api(id++, "setAuto", {R"("1")"});
      rig.app.api(id++, "upload", {R"(["WoWCombatLog-3.txt"])"});
      rig.app.api(id++, "markDone", {R"(["WoWCombatLog-3.txt"])"});
    }
    rig.app.waitIdle();
  }
  test::PageOut p = rig.ui.page();
  for (const auto& [id, r] : p.results) {
    if (r.is_object() && r.contains("ok")) {
      EXPECT_TRUE(r["ok"] == true || r["error"] == "busy") << id << " " << r;
    }
  }
  {
    EXPECT_FALSE(rig.app.busy());
  }
  auto saved = jsonParse(test::slurp(rig.dd.file("config.json")));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["autoUpload"], true);
}

}  // namespace
}  // namespace vd
