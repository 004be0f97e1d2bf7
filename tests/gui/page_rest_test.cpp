// What crosses from a page let go to the page loaded afresh: scripts held in
// order, answers to the old page dropped, the kept selection handed over as
// data once the new page has started.
#include "platform/page_rest.h"

#include <gtest/gtest.h>

namespace vd {
namespace {

using Scripts = std::vector<std::string>;

TEST(PageRest, LiveScriptsRunAtOnce) {
  // A page that is live passes every script through at once. mayLetGo becomes true only after init
  // has been called and while no call still waits for its answer.
  PageRest r;
  EXPECT_EQ(r.route("window.onGo && window.onGo(\"shown\",null)"),
            Scripts{"window.onGo && window.onGo(\"shown\",null)"});
  EXPECT_FALSE(r.mayLetGo()) << "a page still loading has not started";
  r.called(2, "init");
  EXPECT_EQ(r.route("window.__res(2,{})"), Scripts{"window.__res(2,{})"});
  EXPECT_TRUE(r.mayLetGo());
  r.called(3, "scan");
  EXPECT_FALSE(r.mayLetGo()) << "a call waits for its answer";
  EXPECT_EQ(r.route("window.__res(3,{})"), Scripts{"window.__res(3,{})"});
  EXPECT_TRUE(r.mayLetGo());
}

TEST(PageRest, GoneHoldsEventsAndHandsThemOverAfterTheStart) {
  PageRest r;
  // The number 7 in "sel" is not a name, so the handover shown below drops it.
  r.letGo(R"({"busy":false,"sel":["a.txt","b.txt",7],"unsel":["c.txt"]})");
  EXPECT_EQ(r.stage(), PageRest::Stage::gone);
  const std::string auto1 = R"(window.onGo && window.onGo("auto",{"state":"start","names":["d.txt"]}))";
  const std::string prog = R"(window.onGo && window.onGo("progress",{"name":"d.txt","state":"up","pct":50}))";
  const std::string shown = R"(window.onGo && window.onGo("shown",null))";
  EXPECT_EQ(r.route(auto1), Scripts{});
  // Answers for the old page's calls are dropped, not held.
  EXPECT_EQ(r.route("window.__res(9,{\"ok\":true})"), Scripts{}) << "an answer for the old page";
  EXPECT_EQ(r.route(prog), Scripts{});
  r.returning();
  // Nothing held is released until the new page's init has been answered.
  EXPECT_EQ(r.route(shown), Scripts{}) << "the new page has not started yet";
  r.called(0, "log");
  r.called(1, "init");
  EXPECT_EQ(r.route("window.__res(0,null)"), Scripts{"window.__res(0,null)"});
  // The init answer goes out first, then the kept selection as __back, then the held events in the
  // order they arrived.
  EXPECT_EQ(r.route("window.__res(1,{\"user\":\"Demo\"})"),
            (Scripts{"window.__res(1,{\"user\":\"Demo\"})",
                     R"(window.__back && window.__back({"sel":["a.txt","b.txt"],"unsel":["c.txt"]}))", auto1, prog,
                     shown}));
  EXPECT_EQ(r.stage(), PageRest::Stage::live);
  EXPECT_EQ(r.held(), 0u);
  EXPECT_EQ(r.route(shown), Scripts{shown});
}

TEST(PageRest, KeptTextCrossesOnlyAsNames) {
  struct Case {
    std::string kept, back;
  } cases[] = {
      {"", ""},
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"sel":"x"})", R"(window.__back && window.__back({"sel":[],"unsel":[]}))"},
      {R"x({"sel":["</script><b>\")"],"unsel":null})x",
       R"x(window.__back && window.__back({"sel":["\u003c/script\u003e\u003cb\u003e\")"],"unsel":[]}))x"},
  };
  for (const auto& c : cases) {
    PageRest r;
    r.letGo(c.kept);
    r.returning();
    r.called(1, "init");
    Scripts want{"window.__res(1,{})"};
    if (!c.back.empty()) want.push_back(c.back);
    EXPECT_EQ(r.route("window.__res(1,{})"), want) << c.kept;
  }
}

TEST(PageRest, HeldScriptsAreBounded) {
  PageRest r;
  r.letGo("{}");
  for (std::size_t i = 0; i < PageRest::kMaxHeld + 10; ++i)
    r.route("window.onGo && window.onGo(\"progress\"," + std::to_string(i) + ")");
  EXPECT_EQ(r.held(), PageRest::kMaxHeld);
  r.returning();
  r.called(1, "init");
  auto out = r.route("window.__res(1,{})");
  // The output is the init answer, the __back script and the kMaxHeld held scripts. With 10
  // scripts over the limit, the oldest 10 (numbers 0 to 9) were dropped, so the first held script
  // shown is number 10.
  ASSERT_EQ(out.size(), PageRest::kMaxHeld + 2);
  EXPECT_EQ(out[2], "window.onGo && window.onGo(\"progress\",10)") << "the oldest went";
}

}  // namespace
}  // namespace vd
