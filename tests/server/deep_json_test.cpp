// Deeply nested JSON from outside, through the real headless driver: an
// answer of the server and the arguments of a call from the page.
#include <gtest/gtest.h>

#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

// Each test runs the headless driver against server s with a data folder of its own.
class DeepJson : public ::testing::Test {
 protected:
  test::TempDir data;
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "password": "pw", "code": "VDR7K2", "keys": ["k1"]}]})";
    return o;
  }()};
  // The config holds s's origin, the key "k1" that the seed gives the account, and an empty game
  // folder.
  DeepJson() { test::spit(data / "config.json", Json{{"server", s.origin()}, {"key", "k1"}, {"wow", ""}}.dump()); }
  // Each answer line's JSON, in order.
  std::vector<Json> drive(const std::string& input, test::RunResult& r) {
    r = test::runHeadless(data.path(), input, s.clientEnv());
    std::vector<Json> out;
    for (const auto& l : r.lines()) {
      // An answer line looks like window.__res(1,{"ok":true}). The text after the first comma,
      // minus the final ")", is the JSON, so that line yields {"ok":true}.
      auto at = l.find(',');
      out.push_back(Json::parse(l.substr(at + 1, l.size() - at - 2)));
    }
    return out;
  }
};

// The result is valid JSON nested n arrays deep; for example deep(2) is "[[]]".
std::string deep(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST_F(DeepJson, DeepAnswerIsAnErrorAndTheNextCallWorks) {
  s.fault({{"path", "/api/verify"}, {"kind", "status"}, {"status", 200}, {"contentType", "application/json"},
           {"body", R"({"ok": true, "code": "VDR7K2", "chars": )" + deep(100000) + "}"}});
  test::RunResult r;
  // The first verify gets the deep answer and fails as a network error with "HTTP 200". The
  // second, after !wait, gets the normal answer, so the driver keeps working.
  auto answers = drive("[1,\"verify\",[\"\"]]\n!wait\n[2,\"verify\",[\"\"]]\n", r);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  ASSERT_EQ(answers.size(), 2u) << r.out.substr(0, 2000);
  EXPECT_EQ(answers[0], (Json{{"ok", false}, {"error", "network"}, {"detail", "HTTP 200"}}));
  EXPECT_EQ(answers[1]["code"], "VDR7K2");
}

TEST_F(DeepJson, DeepCallArgumentsAreRefusedAndTheNextCallWorks) {
  test::RunResult r;
  // Calls 1 and 2 carry arguments nested 100000 deep and are refused as bad call lines without any
  // answer or request. Only call 3 is answered and reaches /api/verify, once.
  auto answers = drive("[1,\"verify\"," + deep(100000) + "]\n[2,\"verify\",[" + deep(100000) + "]]\n!wait\n" +
                           "[3,\"verify\",[\"\"]]\n",
                       r);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  ASSERT_EQ(answers.size(), 1u) << r.out.substr(0, 2000);
  EXPECT_EQ(answers[0]["code"], "VDR7K2");
  EXPECT_NE(r.err.find("bad call line"), std::string::npos);
  EXPECT_TRUE(s.requests(0, "/api/verify").size() == 1u);
}

}  // namespace
}  // namespace vd
