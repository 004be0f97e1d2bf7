// The bridge in-process: the real App on the headless window.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/compose.h"
#include "core/app.h"
#include "platform/headless/headless_ui.h"
#include "tests/support/tempdir.h"
#include "tools/headless/driver.h"

namespace vd {
namespace {

class Bridge : public ::testing::Test {
 protected:
  test::DataDir dd;
  std::unique_ptr<Config> cfg = Config::loadCfg();
  std::mutex mu;
  std::vector<std::string> scripts;
  HeadlessUi ui{[this](const std::string& js) {
    std::lock_guard lock(mu);
    scripts.push_back(js);
  }};
  App app{*cfg};

  Bridge() {
    app.setWindow(&ui);
    registerAll(app);
  }
  std::vector<std::string> settle() {
    app.waitIdle();
    ui.drain();
    std::lock_guard lock(mu);
    return scripts;
  }
  std::string log() { return test::slurp(dd.file("uploader.log")); }
};

TEST_F(Bridge, UnknownMethodAndLog) {
  app.api(7, "nosuch", {});
  app.api(0, "log", {R"("hello")"});
  auto out = settle();
  std::multiset<std::string> got(out.begin(), out.end());
  EXPECT_EQ(got, (std::multiset<std::string>{R"(window.__res(7,{"error":"unknown method nosuch"}))",
                                              "window.__res(0,true)"}));
  std::string l = log();
  EXPECT_NE(l.find("  hívás: nosuch []\n"), std::string::npos);
  EXPECT_NE(l.find("  felület: hello\n"), std::string::npos);
  EXPECT_EQ(l.find("hívás: log"), std::string::npos);
}

TEST_F(Bridge, LoginIsNeverLoggedByTheBridge) {
  app.api(1, "login", {R"("bob")", R"("secret-password")"});
  settle();
  EXPECT_EQ(log().find("secret-password"), std::string::npos);
  EXPECT_EQ(log().find("hívás: login"), std::string::npos);
}

TEST_F(Bridge, PanicGuard) {
  app.addCommand("boom", [](App&, Config&, const Args&) -> Json { throw std::runtime_error("kaboom"); });
  app.addCommand("weird", [](App&, Config&, const Args&) -> Json { throw 42; });
  app.api(3, "boom", {});
  app.api(4, "weird", {});
  app.api(5, "nosuch", {});
  auto out = settle();
  std::set<std::string> got(out.begin(), out.end());
  EXPECT_TRUE(got.count(R"(window.__res(3,{"error":"kaboom","ok":false}))"));
  EXPECT_TRUE(got.count(R"(window.__res(4,{"error":"unknown exception","ok":false}))"));
  EXPECT_TRUE(got.count(R"(window.__res(5,{"error":"unknown method nosuch"}))")) << "the program goes on";
  EXPECT_NE(log().find("  PANIC boom: kaboom\n"), std::string::npos);
}

// A job that throws, run by the driver's "!tick", leaves the driver going:
// the next call is answered and "!wait" returns.
TEST_F(Bridge, DriverTickSurvivesAThrowingJob) {
  const std::vector<LoopJob> jobs{{"boom", [](App&) { throw std::runtime_error("job broke"); }},
                                  {"odd", [](App&) { throw 7; }}};
  driveLine(app, ui, "!tick boom", jobs);
  driveLine(app, ui, "!tick odd", jobs);
  driveLine(app, ui, R"([8,"log",["after"]])", jobs);
  driveLine(app, ui, "!wait", jobs);
  std::lock_guard lock(mu);
  EXPECT_EQ(scripts, std::vector<std::string>{"window.__res(8,true)"});
  std::string l = log();
  EXPECT_NE(l.find("  PANIC boom: job broke\n"), std::string::npos) << l;
  EXPECT_NE(l.find("  PANIC odd: unknown exception\n"), std::string::npos) << l;
}

// Tasks are counted until they end, throwing or not; waitIdle waits for
// every one of them.
TEST_F(Bridge, TasksAreGuardedAndWaitedFor) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i)
    ASSERT_FALSE(app.startTask("t", [&ran, i] {
      ran.fetch_add(1);
      if (i % 2) throw std::runtime_error("task broke");
    }));
  app.waitIdle();
  EXPECT_EQ(ran.load(), 20);
  std::string l = log();
  std::size_t panics = 0;
  for (auto at = l.find("PANIC t: task broke"); at != std::string::npos; at = l.find("PANIC t: task broke", at + 1))
    ++panics;
  EXPECT_EQ(panics, 10u);
}

TEST_F(Bridge, EventsAreScriptsInOrder) {
  app.emit("shown");
  app.emit("progress", Json{{"name", "a<b>.txt"}, {"state", "up"}, {"pct", 0}});
  app.emit("we\"ird", Json::array());
  auto out = settle();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], R"(window.onGo && window.onGo("shown",null))");
  EXPECT_EQ(out[1], R"(window.onGo && window.onGo("progress",{"name":"a\u003cb\u003e.txt","pct":0,"state":"up"}))");
  EXPECT_EQ(out[2], R"(window.onGo && window.onGo("we\"ird",[]))");
}

// The program's exit order: the window is cleared, then freed, while a call
// and a loop may still answer or send events; nothing may reach it after.
TEST(BridgeExit, NothingReachesAFreedWindow) {
  test::DataDir dd;
  std::unique_ptr<Config> cfg = Config::loadCfg();
  App app{*cfg};
  std::atomic<int> shown{0};
  auto ui = std::make_unique<HeadlessUi>([&](const std::string&) { ++shown; });
  app.setWindow(ui.get());
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  app.addCommand("slow", [released](App&, Config&, const Args&) -> Json {
    released.wait();
    return true;
  });
  app.api(1, "slow", {});
  std::atomic<bool> stop{false};
  std::thread events([&] {
    while (!stop) app.emit("progress", Json{{"pct", 1}});
  });
  while (shown == 0) std::this_thread::yield();  // events are flowing

  app.setWindow(nullptr);
  ui.reset();
  go.set_value();  // the call answers after the window is gone
  stop = true;
  events.join();
  app.waitIdle();
  // Once cleared, nothing is handed over, and a caller waiting for the
  // window's thread (the folder picker, the self-update's icon) returns.
  bool ran = false;
  EXPECT_FALSE(app.toWindow([&](Ui&) { ran = true; }));
  EXPECT_FALSE(app.onWindow([&](Ui&) { ran = true; }));
  EXPECT_FALSE(ran);
}

// The window is reached only through toWindow and onWindow, under the lock
// that keeps tasks off a window being freed: no bare pointer to it is handed
// out, so no caller can dispatch to it outside that lock.
template <class A>
concept HandsOutTheWindow = requires(A& a) { a.window(); };
static_assert(!HandsOutTheWindow<App>);

TEST_F(Bridge, ManyConcurrentCallsEachPairedWithItsId) {
  app.addCommand("echo", [](App&, Config&, const Args& a) -> Json { return Json{{"v", a.empty() ? "" : a[0]}}; });
  constexpr int n = 200;
  for (int i = 1; i <= n; ++i) app.api(i, "echo", {std::to_string(i * 3)});
  auto out = settle();
  ASSERT_EQ(out.size(), static_cast<std::size_t>(n));
  std::regex re(R"re(window\.__res\((\d+),\{"v":"(\d+)"\}\))re");
  std::set<int> ids;
  for (const auto& s : out) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s, m, re)) << s;
    EXPECT_EQ(std::stoi(m[1]) * 3, std::stoi(m[2]));
    ids.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace vd
