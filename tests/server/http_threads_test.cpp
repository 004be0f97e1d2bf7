// Requests from several threads at once: every answer reaches the thread that
// asked, and threads may end while others are in requests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/http.h"
#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

TEST(HttpThreads, ConcurrentRequestsEachGetTheirOwnAnswer) {
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "keys": ["ka"]}, {"user": "Brenna", "keys": ["kb"]}]})";
    return o;
  }()};
  for (const auto& [name, value] : s.clientEnv()) test::setEnv(name, value);
  constexpr int kThreads = 6, kEach = 8;
  std::atomic<int> right{0};
  std::vector<std::string> wrong(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        bool a = t % 2 == 0;
        for (int i = 0; i < kEach; ++i) {
          auto r = request({s.origin(), a ? "ka" : "kb"}, {.method = "GET", .path = "/api/upload"});
          std::string want = a ? "\"user\":\"Aldric\"" : "\"user\":\"Brenna\"";
          if (r && r->status == 200 && r->body.find(want) != std::string::npos)
            ++right;
          else
            wrong[static_cast<std::size_t>(t)] = r ? r->body : r.error().text();
        }
      });
  }
  for (const auto& [name, value] : s.clientEnv()) test::unsetEnv(name);
  EXPECT_EQ(right.load(), kThreads * kEach);
  for (const auto& w : wrong) EXPECT_EQ(w, "");
}

// Short-lived threads, each making requests and ending while a steady thread
// goes on with its own, round after round: nothing of a request is left for
// an ending thread to clean up, so neither side is disturbed (with MinGW's
// emulated thread-local storage, a handle cleaned up at thread exit came
// from storage already freed).
TEST(HttpThreads, ThreadsEndingWhileOthersRequestDisturbNobody) {
  struct Case {
    bool https;
    int rounds;
  };
  for (Case c : {Case{false, 100}, Case{true, 30}}) {
    SCOPED_TRACE(c.https ? "https" : "http");
    test::Standin s{[&] {
      test::StandinOptions o;
      o.https = c.https;
      o.seedJson = R"({"accounts": [{"user": "Aldric", "keys": ["ka"]}]})";
      return o;
    }()};
    for (const auto& [name, value] : s.clientEnv()) test::setEnv(name, value);
    // "" for the right answer, else what came instead.
    auto ask = [&]() -> std::string {
      auto r = request({s.origin(), "ka"}, {.method = "GET", .path = "/api/upload"});
      if (!r) return r.error().text();
      if (r->status != 200 || r->body.find("\"user\":\"Aldric\"") == std::string::npos)
        return "HTTP " + std::to_string(r->status) + " " + r->body;
      return "";
    };
    std::atomic<bool> stop{false};
    int steadyRight = 0;
    std::string steadyWrong;
    std::jthread steady([&] {
      while (!stop.load()) {
        std::string w = ask();
        if (w.empty()) ++steadyRight;
        else steadyWrong = w;
      }
    });
    // Each round's threads ask at once and end together.
    constexpr std::size_t kShortLived = 4;
    int right = 0;
    std::string wrong;
    for (int round = 0; round < c.rounds; ++round) {
      std::string got[kShortLived];
      {
        std::vector<std::jthread> threads;
        for (std::string& g : got) threads.emplace_back([&] { g = ask(); });
      }
      for (const std::string& g : got) {
        if (g.empty()) ++right;
        else wrong = g;
      }
    }
    stop = true;
    steady.join();
    for (const auto& [name, value] : s.clientEnv()) test::unsetEnv(name);
    EXPECT_EQ(right, static_cast<int>(kShortLived) * c.rounds);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(steadyWrong, "");
    EXPECT_GT(steadyRight, 0);
  }
}

}  // namespace
}  // namespace vd
