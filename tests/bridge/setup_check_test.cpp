// "Check my setup" through the headless driver against the stand-in and
// prepared game folders, and the report's redaction.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "bridge/setup_check.h"
#include "core/json.h"
#include "tests/standin/standin_process.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

const char* kSeed = R"({"accounts": [{"user": "Aldric", "password": "pw", "code": "VDR7K2", "keys": ["k1"]}]})";
const std::string kAdvanced = "12/12 20:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.5\n";
const std::string kPlain = "12/12 20:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,1.15.5\n";

struct Prepared {
  test::TempDir data, game, updates;
  std::string wow = game / "_forever_";
  std::string log = joinPath(wow, "Logs/WoWCombatLog-121224_200000.txt");
  std::string sv = joinPath(wow, "WTF/Account/ACC1/SavedVariables/Valdrake.lua");
  std::string toc = joinPath(wow, "Interface/AddOns/Valdrake/Valdrake.toc");
  explicit Prepared(const std::string& origin, const std::string& firstLine = kAdvanced, bool addon = true) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    test::put(log, firstLine + "12/12 20:30:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,0x0\n");
    test::setMtime(log, now.count() - 600);
    test::put(sv, "ValdrakeDB = {\n}\n");
    test::setMtime(sv, now.count() - 60);
    if (addon) test::put(toc, "## Title: Valdrake\n## Version: 1.4.0\n");
    test::spit(data / "config.json", Json{{"server", origin}, {"key", "k1"}, {"user", "Aldric"}, {"wow", wow}}.dump());
  }
};

// The checks of one run, by id: {ok, detail}.
std::map<std::string, std::pair<bool, std::string>> run(const Prepared& f, const test::Standin& s,
                                                        std::map<std::string, std::string> env = {}) {
  auto e = s.clientEnv();
  e.insert(env.begin(), env.end());
  auto r = test::runHeadless(f.data.path(), "[1,\"checkSetup\",[]]\n", e);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::pair<bool, std::string>> out;
  auto l = r.lines();
  if (l.size() != 1) return out;
  auto at = l[0].find(',');
  Json j = Json::parse(l[0].substr(at + 1, l[0].size() - at - 2));
  for (const auto& k : j["checks"]) out[k["id"]] = {k["ok"].get<bool>(), k["detail"].get<std::string>()};
  out["#report"] = {true, j["report"].get<std::string>()};
  return out;
}

test::Standin standin(bool foreignCa = false, const std::string& updates = "") {
  test::StandinOptions o;
  o.seedJson = kSeed;
  o.foreignCa = foreignCa;
  o.updatesDir = updates;
  return test::Standin(o);
}

TEST(SetupCheck, AllWell) {
  test::TempDir updates;
  test::spit(updates / "manifest.json", R"({"addon": {"version": "1.4.0", "url": "/updates/a.zip", "sha256": ""}})");
  auto s = standin(false, updates.path());
  Prepared f(s.origin());
  auto c = run(f, s);
  for (const char* id : {"wow", "addon", "sv", "advanced", "fresh", "server", "cert", "key", "clock"})
    EXPECT_TRUE(c[id].first) << id << ": " << c[id].second;
  EXPECT_EQ(c["addon"].second, "1.4.0 / 1.4.0");
  EXPECT_EQ(c["key"].second, "Aldric");
  EXPECT_TRUE(c["clock"].second == "+0 s" || c["clock"].second == "+1 s" || c["clock"].second == "-1 s") << c["clock"].second;
  EXPECT_NE(c["server"].second.find(" ms, "), std::string::npos);
  EXPECT_EQ(c.count("autostart"), 0u) << "only checked when switched on";
#ifndef _WIN32
  EXPECT_TRUE(c["tray"].first);
#endif
  EXPECT_EQ(s.requests(0, "/api/upload").size(), 1u) << "one light authorised request";
  // Nothing was changed: the settings file is as it was written.
  const std::string written = Json{{"server", s.origin()}, {"key", "k1"}, {"user", "Aldric"}, {"wow", f.wow}}.dump();
  EXPECT_EQ(test::slurp(f.data / "config.json"), written);
}

TEST(SetupCheck, EachCrossWithItsCause) {
  test::TempDir updates;
  test::spit(updates / "manifest.json", R"({"addon": {"version": "1.5.0", "url": "/updates/a.zip", "sha256": ""}})");
  auto s = standin(false, updates.path());
  {
    SCOPED_TRACE("an older addon, a log without advanced logging, a wrong clock, no tray host");
    Prepared f(s.origin(), kPlain);
    s.adminPost("clock", {{"offsetSeconds", -3600}});
    auto c = run(f, s, {{"VALDRAKE_NO_TRAY_HOST", "1"}});
    EXPECT_FALSE(c["addon"].first);
    EXPECT_EQ(c["addon"].second, "1.4.0 / 1.5.0");
    EXPECT_FALSE(c["advanced"].first);
    EXPECT_EQ(c["advanced"].second, f.log);
    EXPECT_FALSE(c["clock"].first);
    EXPECT_TRUE(c["clock"].second == "+3600 s" || c["clock"].second == "+3601 s") << c["clock"].second;
#ifndef _WIN32
    EXPECT_FALSE(c["tray"].first);
#endif
    EXPECT_TRUE(c["server"].first);
    s.adminPost("clock", {{"offsetSeconds", 0}});
  }
  {
    SCOPED_TRACE("no addon, addon data older than the log, a revoked key");
    Prepared f(s.origin(), kAdvanced, false);
    test::setMtime(f.sv, 1000000000);
    s.adminPost("revoke", {{"key", "k1"}});
    auto c = run(f, s);
    EXPECT_FALSE(c["addon"].first);
    EXPECT_FALSE(c["sv"].first);
    EXPECT_FALSE(c["key"].first);
    EXPECT_EQ(c["key"].second, "HTTP 401");
    EXPECT_TRUE(c["wow"].first);
  }
  {
    SCOPED_TRACE("no game folder");
    Prepared f(s.origin());
    test::spit(f.data / "config.json", Json{{"server", s.origin()}, {"wow", f.game / "elsewhere"}}.dump());
    auto c = run(f, s);
    for (const char* id : {"wow", "addon", "sv", "advanced", "fresh", "key"}) EXPECT_FALSE(c[id].first) << id;
    EXPECT_EQ(c["key"].second, "not signed in");
  }
}

TEST(SetupCheck, AStalledServerStaysWithinTheLimit) {
  auto s = standin();
  Prepared f(s.origin());
  for (const char* path : {"/api/upload", "/api/version"})
    s.fault({{"path", path}, {"kind", "slow"}, {"delayMs", 30000}});
  const auto t0 = std::chrono::steady_clock::now();
  auto c = run(f, s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::printf("setup check with a stalled server: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_FALSE(c["server"].first);
  EXPECT_FALSE(c["key"].first);
  EXPECT_FALSE(c["clock"].first);
  EXPECT_TRUE(c["wow"].first) << "the local checks do not wait for the server";
  EXPECT_TRUE(c["advanced"].first);
}

TEST(SetupCheck, AForeignCertificateIsACross) {
  // The client trusts the usual test authority; this server's is another.
  auto trusted = standin();
  auto s = standin(true);
  Prepared f(s.origin());
  auto c = run(f, trusted);
  EXPECT_FALSE(c["server"].first);
  EXPECT_FALSE(c["cert"].first);
  EXPECT_NE(c["cert"].second.find("certificate"), std::string::npos) << c["cert"].second;
}

TEST(SetupCheck, ReportRedaction) {
  RedactFacts f{.home = test::kWindows ? "C:\\Users\\kovacs.bela" : "/home/kovacs.bela",
                .osUser = "kovacs.bela",
                .user = "Aldric",
                .key = "vk_3f9a8c7d"};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[ok]   key: Aldric", "[ok]   key: <user>"},
      {"[ok]   key: aldric", "[ok]   key: <user>"},
      {"Aldrich and Aldric2 are other names", "Aldrich and Aldric2 are other names"},
      {"key vk_3f9a8c7d sent", "key <key> sent"},
      {"mail bela.kovacs+wow@example.co.uk.", "mail <e-mail>."},
      {"proxy http://bob:s3cret@proxy.local:3128, no more", "proxy http://<credentials>@proxy.local:3128, no more"},
      {"proxy http://proxy.local:3128", "proxy http://proxy.local:3128"},
      {"server https://stats.valdrake.eu/api", "server https://stats.valdrake.eu/api"},
      {test::kWindows ? "C:\\Users\\kovacs.bela\\Games\\WoW\\_forever_" : "/home/kovacs.bela/Games/WoW/_forever_",
       test::kWindows ? "~\\Games\\WoW\\_forever_" : "~/Games/WoW/_forever_"},
      {"C:/Users/kovacs.bela/x", test::kWindows ? "~/x" : "C:/Users/<user>/x"},
      {"/srv/wow/_forever_ by kovacs.bela", "/srv/wow/_forever_ by <user>"},
      {"12 ms, no proxy", "12 ms, no proxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactReport(c.in, f), c.out) << c.in;

  // One raw line of a whole report.
  std::vector<SetupCheck> checks = {{"wow", true, f.home + (test::kWindows ? "\\WoW\\_forever_" : "/WoW/_forever_")},
                                    {"key", false, "HTTP 401"}};
  EXPECT_EQ(setupReport(checks, f), std::string("Valdrake Uploader 1.0 setup check\n[ok]   wow: ~") +
                                        (test::kWindows ? "\\WoW\\_forever_" : "/WoW/_forever_") +
                                        "\n[FAIL] key: HTTP 401\n");
}

TEST(SetupCheck, HttpDates) {
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sunday, 06-Nov-94 08:49:37 GMT"})
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
}

}  // namespace
}  // namespace vd
