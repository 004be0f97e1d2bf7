// Requests from several threads at once: each thread keeps its own
// connections, and every answer reaches the thread that asked.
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

}  // namespace
}  // namespace vd
