// Redirects: the key, the cookie, the password and the people tables stay
// with the configured origin, and no other origin's answer is used.
#include <gtest/gtest.h>

#include "core/language.h"
#include "server/account.h"
#include "server/http.h"
#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

const char* kSeed = R"({"accounts": [{"user": "Aldric", "password": "secret-pw", "keys": ["home-key"]}]})";
// The other origin knows the same name and password and would hand out a key.
const char* kForeignSeed = R"({"accounts": [{"user": "Aldric", "password": "secret-pw", "keys": ["foreign-key"]}]})";

class Redirect : public ::testing::Test {
 protected:
  test::DataDir dd;
  test::Standin home{[] {
    test::StandinOptions o;
    o.seedJson = kSeed;
    return o;
  }()};
  test::Standin foreignTls{[] {
    test::StandinOptions o;
    o.seedJson = kForeignSeed;
    return o;
  }()};
  test::Standin foreignPlain{[] {
    test::StandinOptions o;
    o.https = false;
    o.seedJson = kForeignSeed;
    return o;
  }()};
  std::unique_ptr<Config> cfg = Config::loadCfg();
  Redirect() {
    for (const auto& [name, value] : home.clientEnv()) test::setEnv(name, value);
    cfg->setServer(home.origin());
    setInterfaceHungarian(true);  // so that a cookie goes out
  }
  ~Redirect() override {
    for (const auto& [name, value] : home.clientEnv()) test::unsetEnv(name);
    setInterfaceHungarian(false);
  }
};

struct Call {
  std::string method, path, contentType, body;
};

// Every endpoint the program calls, with what it sends there.
const std::vector<Call> kCalls = {
    {"GET", "/api/upload", "", ""},
    {"POST", "/api/login", "application/x-www-form-urlencoded", "password=secret-pw&username=Aldric"},
    {"POST", "/api/logout", "", ""},
    {"GET", "/api/verify", "", ""},
    {"POST", "/api/verify", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"sv\"; filename=\"Valdrake.lua\"\r\n\r\nVD = {}\r\n--b--\r\n"},
    {"POST", "/api/items/upload", "multipart/form-data; boundary=b", "--b--\r\n"},
    {"POST", "/api/upload", "multipart/form-data; boundary=b", "--b--\r\n"},
    {"POST", "/api/people", "application/json", R"({"tables":[{"Eira-Forever":{"note":"people-body"}}]})"},
    {"GET", "/api/version", "", ""},
    {"GET", "/updates/ValdrakeUploader.exe", "", ""},
};

TEST_F(Redirect, AwayFromTheOriginIsAnErrorAndNothingLeaves) {
  for (const Call& c : kCalls)
    for (int status : {301, 302, 307, 308})
      for (test::Standin* there : {&foreignTls, &foreignPlain}) {
        SCOPED_TRACE(c.method + " " + c.path + " " + std::to_string(status) + " to " + there->origin());
        home.fault({{"path", c.path}, {"kind", "redirect"}, {"status", status}, {"location", there->origin() + c.path}});
        Request req{.method = c.method, .path = c.path, .contentType = c.contentType};
        if (c.method == "POST") req.body = c.body;
        auto r = request({home.origin(), "home-key"}, req);
        ASSERT_FALSE(r.has_value()) << "answer used: HTTP " << r->status << " " << r->body;
        EXPECT_NE(r.error().text().find("redirect"), std::string::npos) << r.error().text();
      }
  EXPECT_EQ(home.requests().size(), kCalls.size() * 8);
  // Not a single request reached either other origin: no key, cookie,
  // password or people table.
  EXPECT_TRUE(foreignTls.requests().empty()) << foreignTls.requests().dump();
  EXPECT_TRUE(foreignPlain.requests().empty()) << foreignPlain.requests().dump();
}

TEST_F(Redirect, LoginIsNotAnsweredByAnotherOrigin) {
  home.fault({{"path", "/api/login"}, {"kind", "redirect"}, {"status", 307},
              {"location", foreignTls.origin() + "/api/login"}});
  LoginResult r = login(*cfg, "Aldric", "secret-pw");
  EXPECT_EQ(r.user, "");
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(cfg->Key().empty());
  EXPECT_TRUE(foreignTls.requests().empty());
}

TEST_F(Redirect, WithinTheOriginOnlyAGetIsFollowed) {
  // A request that sends something is never sent again, nor turned into a
  // GET: every 3xx answer to it is an error, even within the origin.
  for (const Call& c : kCalls) {
    if (c.method != "POST") continue;
    for (int status : {301, 302, 303, 307, 308}) {
      SCOPED_TRACE(c.path + " " + std::to_string(status));
      home.fault({{"path", c.path}, {"kind", "redirect"}, {"status", status}, {"location", home.origin() + "/api/upload"}});
      const std::size_t before = home.requests().size();
      Request req{.method = "POST", .path = c.path, .contentType = c.contentType, .body = c.body};
      auto r = request({home.origin(), "home-key"}, req);
      ASSERT_FALSE(r.has_value()) << "answer used: HTTP " << r->status << " " << r->body;
      EXPECT_EQ(r.error().text(), "POST " + home.origin() + c.path + ": HTTP " + std::to_string(status) +
                                      " redirect of a POST refused");
      EXPECT_EQ(home.requests().size(), before + 1) << "sent once";
    }
  }
  // A 302 of a GET within the origin lands on the target.
  const std::size_t before = home.requests(0, "/api/upload").size();
  home.fault({{"path", "/api/upload"}, {"kind", "redirect"}, {"status", 302}, {"location", home.origin() + "/api/upload"}});
  auto g = request({home.origin(), "home-key"}, {.method = "GET", .path = "/api/upload"});
  ASSERT_TRUE(g.has_value()) << g.error().text();
  EXPECT_EQ(g->status, 200);
  EXPECT_NE(g->body.find("Aldric"), std::string::npos);
  EXPECT_EQ(home.requests(0, "/api/upload").size(), before + 2);
}

}  // namespace
}  // namespace vd
