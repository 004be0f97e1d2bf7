#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/config.h"
#include "core/errors.h"
#include "core/os.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

using test::DataDir;
using test::slurp;
using test::spit;

// Sealing the key needs the user's keyring on Linux; DPAPI is always there.
bool haveKeyring() {
#ifdef _WIN32
  return true;
#else
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
#endif
}

struct LoadSaveCase {
  const char* name;
  const char* file;   // config.json before; nullptr: no file
  const char* saved;  // config.json after loadCfg + save
};

TEST(Config, LoadThenSave) {
  const LoadSaveCase cases[] = {
      {"no file", nullptr, "{\n  \"wow\": \"\",\n  \"server\": \"https://stats.valdrake.eu\",\n  \"uploaded\": {}\n}"},
      {"not json", "{\"wow\": \"x\",",
       "{\n  \"wow\": \"\",\n  \"server\": \"https://stats.valdrake.eu\",\n  \"uploaded\": {}\n}"},
      {"wrong types keep defaults, the rest is read",
       R"({"wow": 5, "tray": true, "autoSince": "12", "lfg": "yes", "uploaded": {"b": "1:2", "a": "3:4", "c": 7}})",
       "{\n  \"wow\": \"\",\n  \"server\": \"https://stats.valdrake.eu\",\n  \"tray\": true,\n  \"uploaded\": {\n"
       "    \"a\": \"3:4\",\n    \"b\": \"1:2\"\n  }\n}"},
      {"former server moves to the default", R"({"server": "https://valdrake.brackwen.eu", "uploaded": null})",
       "{\n  \"wow\": \"\",\n  \"server\": \"https://stats.valdrake.eu\",\n  \"uploaded\": {}\n}"},
      {"former server with another case stays", R"({"server": "https://Valdrake.brackwen.eu"})",
       "{\n  \"wow\": \"\",\n  \"server\": \"https://Valdrake.brackwen.eu\",\n  \"uploaded\": {}\n}"},
      {"former server with a trailing slash stays", R"({"server": "https://valdrake.brackwen.eu/"})",
       "{\n  \"wow\": \"\",\n  \"server\": \"https://valdrake.brackwen.eu/\",\n  \"uploaded\": {}\n}"},
      {"lfg false survives", R"({"lfg": false, "unknown": [1, 2]})",
       "{\n  \"wow\": \"\",\n  \"server\": \"https://stats.valdrake.eu\",\n  \"uploaded\": {},\n  \"lfg\": false\n}"},
      {"every field, in the file's order",
       R"({"noDllGuard": true, "lfg": true, "noAddonUpdate": true, "noAutoUpdate": true,
           "uploaded": {"items|/w/V.lua": "9:9", "WoWCombatLog.txt": "10:20"}, "autostart": true, "tray": true,
           "autoSince": -5, "autoUpload": true, "server": "http://127.0.0.1:8080", "wow": "/g/<&>\u2028",
           "user": "Éva"})",
       "{\n  \"user\": \"Éva\",\n  \"wow\": \"/g/\\u003c\\u0026\\u003e\\u2028\",\n"
       "  \"server\": \"http://127.0.0.1:8080\",\n  \"autoUpload\": true,\n  \"autoSince\": -5,\n  \"tray\": true,\n"
       "  \"autostart\": true,\n  \"uploaded\": {\n    \"WoWCombatLog.txt\": \"10:20\",\n"
       "    \"items|/w/V.lua\": \"9:9\"\n  },\n  \"noAutoUpdate\": true,\n  \"noAddonUpdate\": true,\n"
       "  \"lfg\": true,\n  \"noDllGuard\": true\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir dd;
    if (c.file) spit(dd.file("config.json"), c.file);
    auto cfg = Config::loadCfg();
    if (!c.file) {
      EXPECT_FALSE(std::filesystem::exists(dd.file("config.json"))) << "loading never writes";
    }
    cfg->save();
    EXPECT_EQ(slurp(dd.file("config.json")), c.saved);
    EXPECT_FALSE(std::filesystem::exists(dd.file("config.json.tmp")));
  }
}

#ifndef _WIN32  // Windows has no access modes: the folder's access list decides
TEST(Config, SavedFileIsPrivate) {
  DataDir dd;
  std::filesystem::remove(dd.path());
  auto cfg = Config::loadCfg();
  cfg->save();
  EXPECT_EQ(std::filesystem::status(dd.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(dd.file("config.json")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST(Config, SaveReturnsItsFailure) {
  DataDir dd;
  // A folder where the file belongs: the rename over it fails.
  test::mkdirs(dd.file("config.json") + "/x");
  auto cfg = Config::loadCfg();
  Error e = cfg->save();
  ASSERT_TRUE(e);
  EXPECT_NE(slurp(dd.file("uploader.log")).find("beállítás mentése: " + e.text()), std::string::npos);
  std::filesystem::remove_all(test::fsPath(dd.file("config.json")));
  EXPECT_FALSE(cfg->save());
}

TEST(Config, UploadedBookkeeping) {
  DataDir dd;
  auto cfg = Config::loadCfg();
  EXPECT_FALSE(cfg->isUploaded("a.txt", "10:20"));
  cfg->markUploaded("a.txt", "10:20");
  EXPECT_TRUE(cfg->isUploaded("a.txt", "10:20"));
  for (const char* other : {"10:21", "11:20", "10:20 ", "1:20"}) EXPECT_FALSE(cfg->isUploaded("a.txt", other));
  EXPECT_EQ(cfg->uploadedStamp("a.txt"), "10:20");
  cfg->forgetUploaded();
  EXPECT_EQ(cfg->uploadedCount(), 0u);
}

TEST(Config, ClearKeyMovesToProtectedForm) {
  if (!haveKeyring()) GTEST_SKIP() << "needs a session bus with a keyring";
  DataDir dd;
  spit(dd.file("config.json"), R"({"key": "k-123", "user": "bob"})");
  auto cfg = Config::loadCfg();
  EXPECT_EQ(cfg->Key(), "k-123");
  cfg->save();
  auto text = slurp(dd.file("config.json"));
  EXPECT_EQ(text.find("\"key\""), std::string::npos);
  EXPECT_EQ(text.find("k-123"), std::string::npos) << "the key never stands in the clear";
  ASSERT_NE(text.find("\"keyDpapi\""), std::string::npos);
  EXPECT_EQ(Config::loadCfg()->Key(), "k-123");
}

TEST(Config, KeyThatCannotBeOpened) {
  if (!haveKeyring()) GTEST_SKIP() << "needs a session bus with a keyring";
  // A blob sealed elsewhere (another user's wrapping key), damaged base64, and
  // base64 of nothing: the clear key beside it is never used.
  const char* blobs[] = {"c2VhbGVkIGJ5IGFub3RoZXIgdXNlciBvbiBhbm90aGVyIG1hY2hpbmUsIG5vdCBvdXJz", "@@@", ""};
  for (const char* blob : blobs) {
    SCOPED_TRACE(blob);
    DataDir dd;
    spit(dd.file("config.json"), std::string(R"({"key": "clear", "keyDpapi": ")") + blob + "\"}");
    auto cfg = Config::loadCfg();
    if (*blob == 0) {
      EXPECT_EQ(cfg->Key(), "clear") << "an empty keyDpapi counts as absent";
      continue;
    }
    EXPECT_EQ(cfg->Key(), "");
    EXPECT_NE(slurp(dd.file("uploader.log")).find("a mentett feltöltő-kulcs nem fejthető vissza ezen a gépen: "),
              std::string::npos);
  }
}

// The keyring is a service only on Linux; DPAPI on Windows needs none
// (tests/windows has its round trip).
#ifndef _WIN32
// Run in a child process without a session bus (see the next test).
TEST(ConfigNoKeyring, DISABLED_KeyStaysInMemoryOnly) {
  auto cfg = Config::loadCfg();
  ASSERT_EQ(cfg->Key(), "k-mem");
  EXPECT_FALSE(cfg->save()) << "the file is written without the key";
  EXPECT_EQ(cfg->Key(), "k-mem");
  // Without a keyring the seal fails as the keyring's, which may work later;
  // a blob too short to open never will.
  auto sealed = os::sealForUser("k");
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().is(errs::keyringUnavailable)) << sealed.error().text();
  EXPECT_EQ(sealed.error().text().rfind("keyring: ", 0), 0u) << sealed.error().text();
  auto opened = os::openForUser("short");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().is(errs::keyringUnavailable)) << opened.error().text();
}

TEST(Config, NoKeyringKeepsTheKeyOutOfTheFile) {
  DataDir dd;
  spit(dd.file("config.json"), R"({"key": "k-mem", "wow": "/g"})");
  auto r = test::runProgram(os::exePath(),
                            {"--gtest_filter=ConfigNoKeyring.DISABLED_KeyStaysInMemoryOnly",
                             "--gtest_also_run_disabled_tests"},
                            "", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto text = slurp(dd.file("config.json"));
  EXPECT_EQ(text.find("key"), std::string::npos) << text;
  EXPECT_NE(text.find("\"wow\": \"/g\""), std::string::npos);
  EXPECT_NE(slurp(dd.file("uploader.log")).find("a feltöltő-kulcs titkosítása (DPAPI): "), std::string::npos);
}
#endif

TEST(Config, ConcurrentFieldsAndSaves) {
  DataDir dd;
  auto cfg = Config::loadCfg();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        cfg->setWoW("/g/" + std::to_string(t));
        cfg->markUploaded("log" + std::to_string(t) + "_" + std::to_string(i), "1:2");
        (void)cfg->WoW();
        (void)cfg->isUploaded("x", "1:2");
        if (i % 10 == 0) cfg->save();
      }
    });
  for (auto& t : ts) t.join();
  cfg->save();
  auto reread = Config::loadCfg();
  EXPECT_EQ(reread->uploadedCount(), 200u);
}

}  // namespace
}  // namespace vd
