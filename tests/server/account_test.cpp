// The request framing and the account exchanges against the stand-in server
// over loopback TLS.
#include <gtest/gtest.h>

#include "core/language.h"
#include "server/account.h"
#include "server/http.h"
#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

// A single account whose password holds a space and an "&", the characters that form encoding must
// keep intact.
const char* kSeed = R"({"accounts": [
  {"user": "Aldric", "email": "aldric@example.com", "password": "pa ss&1", "code": "VDR7K2"}
]})";

// Points the process at the test authority, as the standard variable does.
class Account : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the data folder and the server exist before
  // Config::loadCfg runs.
  test::DataDir dd;
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = kSeed;
    return o;
  }()};
  std::unique_ptr<Config> cfg = Config::loadCfg();
  // clientEnv's variables are set for the whole test and the config is pointed at s's origin
  // before any exchange.
  Account() {
    for (const auto& [name, value] : s.clientEnv()) test::setEnv(name, value);
    cfg->setServer(s.origin());
  }
  // The variables are removed and the interface language reset so that later tests start from the
  // defaults.
  ~Account() override {
    for (const auto& [name, value] : s.clientEnv()) test::unsetEnv(name);
    setInterfaceHungarian(false);
  }
  // requests(0, path) lists every recorded request to path from sequence 0, and the last one is
  // the exchange just made.
  Json lastRequest(const std::string& path) { return s.requests(0, path).back(); }
};

TEST_F(Account, HeadersFollowKeyAndLanguage) {
  struct Case {
    std::string key;
    bool hu;
  };
  // The first case has no key and the default language, the second a key and Hungarian. The bearer
  // header follows the key and the "lang=hu" cookie follows the language.
  for (const Case& c : {Case{"", false}, Case{"k-1", true}}) {
    cfg->setKey(c.key);
    setInterfaceHungarian(c.hu);
    (void)checkKey(*cfg);
    // checkKey sends its request to /api/upload with no body, so no content type may appear.
    Json h = lastRequest("/api/upload")["headers"];
    EXPECT_EQ(h.value("user-agent", ""), "ValdrakeUploader/1.0");
    EXPECT_EQ(h.contains("authorization"), !c.key.empty());
    if (!c.key.empty()) {
      EXPECT_EQ(h["authorization"], "Bearer " + c.key);
    }
    EXPECT_EQ(h.contains("cookie"), c.hu);
    if (c.hu) {
      EXPECT_EQ(h["cookie"], "lang=hu");
    }
    EXPECT_FALSE(h.contains("content-type"));
  }
}

TEST_F(Account, PathIsAppendedToTheOriginAsItIs) {
  // The path is joined to the origin without trimming, so an origin ending in "/" produces
  // "//api/upload".
  cfg->setServer(s.origin() + "/");
  (void)checkKey(*cfg);
  EXPECT_EQ(s.requests().back()["path"], "//api/upload");
}

TEST_F(Account, LoginFormAndStoredKey) {
  // A successful login stores the returned user and key in cfg.
  LoginResult r = login(*cfg, "Aldric", "pa ss&1");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.user, "Aldric");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(cfg->User(), "Aldric");
  EXPECT_FALSE(cfg->Key().empty());
  Json rec = lastRequest("/api/login");
  // The form fields arrive in the order password then username, and the "&" in the password comes
  // through whole.
  EXPECT_EQ(rec["formOrder"], (Json{"password", "username"}));
  EXPECT_EQ(rec["form"]["password"], "pa ss&1") << "the & cannot split the form";
  EXPECT_EQ(rec["headers"]["content-type"], "application/x-www-form-urlencoded");

  // The key now checks out; a stored key never travels with a login.
  EXPECT_EQ(checkKey(*cfg).value_or("?"), "Aldric");
  (void)login(*cfg, "aldric@example.com", "pa ss&1");
  // Logging in by email after a key is stored still sends no authorization header.
  EXPECT_FALSE(lastRequest("/api/login")["headers"].contains("authorization"));
}

TEST_F(Account, FailedLoginsStoreNothing) {
  cfg->setKey("kept");
  cfg->setUser("before");
  // A wrong password gives 401 and an empty user.
  LoginResult wrong = login(*cfg, "Aldric", "nope");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.user, "");
  s.fault({{"path", "/api/login"}, {"kind", "status"}, {"status", 200}, {"body", R"({"ok":true,"user":"X","key":""})"},
           {"contentType", "application/json"}});
  // Here a 200 answer with an empty key also gives an empty user, and neither failure touches the
  // key or the user stored before.
  LoginResult noKey = login(*cfg, "Aldric", "pa ss&1");
  EXPECT_EQ(noKey.status, 200);
  EXPECT_EQ(noKey.user, "");
  EXPECT_EQ(cfg->Key(), "kept");
  EXPECT_EQ(cfg->User(), "before");
}

TEST_F(Account, KeyCheckOutcomes) {
  // keyFor gives a key the server accepts, so the first case succeeds.
  std::string key = s.keyFor("Aldric");
  cfg->setKey(key);
  struct Case {
    const char* name;
    Json fault;  // null: none
    std::string user;
    std::string error;  // "" none
  };
  // An empty error means a result whose user is "" when the key is rejected (401 with any body, ok
  // false, null fields). A non-empty error means the answer was not decoded and the call reports
  // "HTTP <status>".
  const Case cases[] = {
      {"accepted", nullptr, "Aldric", ""},
      {"500", {{"kind", "status"}, {"status", 500}}, "", "HTTP 500"},
      {"200 not json", {{"kind", "status"}, {"status", 200}, {"body", "<html>"}}, "", "HTTP 200"},
      {"401 whatever the body", {{"kind", "status"}, {"status", 401}, {"body", R"({"ok":true,"user":"X"})"}}, "", ""},
      {"200 ok false", {{"kind", "status"}, {"status", 200}, {"body", R"({"ok":false,"user":"X"})"}}, "", ""},
      // A body of another shape does not decode: offline, the key is kept.
      {"200 ok as text", {{"kind", "status"}, {"status", 200}, {"body", R"({"ok":"true","user":"X"})"}}, "", "HTTP 200"},
      {"200 user as number", {{"kind", "status"}, {"status", 200}, {"body", R"({"ok":true,"user":5})"}}, "", "HTTP 200"},
      {"200 array", {{"kind", "status"}, {"status", 200}, {"body", R"([true])"}}, "", "HTTP 200"},
      {"200 null fields", {{"kind", "status"}, {"status", 200}, {"body", R"({"ok":null,"user":null,"x":1})"}}, "", ""},
      {"dropped mid-body", {{"kind", "drop"}}, "", "HTTP 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) {
      Json f = c.fault;
      // Each case's fault is bound to /api/upload, the path checkKey uses.
      f["path"] = "/api/upload";
      s.fault(f);
    }
    auto r = checkKey(*cfg);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.user);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST_F(Account, LogoutRevokesAndLogs) {
  // With no key, logout sends no request and writes no log line.
  logoutKey(*cfg);  // no key: nothing sent, nothing logged
  EXPECT_TRUE(s.requests(0, "/api/logout").empty());
  EXPECT_EQ(test::slurp(dd.file("uploader.log")).find("kijelentkezés"), std::string::npos);

  std::string key = s.keyFor("Aldric");
  cfg->setKey(key);
  // With a key, logout sends it as a bearer header with no body. The server's status is logged,
  // and afterwards the same key checks out as rejected ("").
  logoutKey(*cfg);
  EXPECT_EQ(lastRequest("/api/logout")["headers"]["authorization"], "Bearer " + key);
  EXPECT_FALSE(lastRequest("/api/logout")["headers"].contains("content-type")) << "no body, no content type";
  EXPECT_NE(test::slurp(dd.file("uploader.log")).find("kijelentkezés a szerveren: HTTP 200"), std::string::npos);
  EXPECT_EQ(checkKey(*cfg).value_or("?"), "") << "the key is revoked";
}

TEST_F(Account, UnreachableServerIsATransportError) {
  // Nothing answers on loopback port 1, so checkKey returns an error and login reports status 0
  // with an error.
  cfg->setServer("https://127.0.0.1:1");
  auto r = checkKey(*cfg);
  ASSERT_FALSE(r);
  LoginResult l = login(*cfg, "a", "b");
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(l.error);
}

TEST_F(Account, UntrustedCertificateIsRefused) {
  // The system's own trust, which lacks the test authority.
  for (const auto& [name, value] : s.clientEnv()) test::unsetEnv(name);
  auto r = checkKey(*cfg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(s.requests(0, "/api/upload").empty());
}

}  // namespace
}  // namespace vd
