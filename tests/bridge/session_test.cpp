// The session commands through the headless driver against the stand-in.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

class Session : public ::testing::Test {
 protected:
  test::TempDir data, bin;
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "email": "a@example.com", "password": "pw"}]})";
    return o;
  }()};
  void writeConfig(const Json& extra) {
    Json j = {{"server", s.origin()}, {"wow", ""}};
    if (extra.is_object()) j.update(extra);
    test::spit(data / "config.json", j.dump());
  }
  // One call; its answer's JSON.
  Json call(const std::string& line, std::map<std::string, std::string> env = {},
            const std::string& exe = test::binPath("valdrake-headless")) {
    auto e = s.clientEnv();
    e.insert(env.begin(), env.end());
    e.emplace("VALDRAKE_DATA_DIR", data.path());
    auto r = test::runProgram(exe, {}, line + "\n", e);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    EXPECT_EQ(lines.size(), 1u) << r.out;
    if (lines.empty()) return nullptr;
    auto open = lines[0].find(',');
    return Json::parse(lines[0].substr(open + 1, lines[0].size() - open - 2));
  }
  std::string config() { return test::slurp(data / "config.json"); }
  std::string log() { return test::slurp(data / "uploader.log"); }
};

TEST_F(Session, InitWithoutKeyAsksNothing) {
  writeConfig({});
  Json r = call(R"([1,"init",[]])");
  EXPECT_EQ(r["user"], "");
  EXPECT_EQ(r["offline"], false);
  EXPECT_EQ(r["firstRun"], true);
  EXPECT_EQ(r["server"], s.origin());
  EXPECT_FALSE(r.contains("expired"));
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(Session, LoginThenInitThenLogout) {
  writeConfig({});
  Json r = call(R"([1,"login",["a@example.com","pw"]])");
  EXPECT_EQ(r, (Json{{"ok", true}, {"user", "Aldric"}}));
  EXPECT_NE(config().find("keyDpapi"), std::string::npos);
  EXPECT_NE(log().find("belépés: \"a@example.com\" -> http 200, hiba: <nil>"), std::string::npos);
  EXPECT_EQ(log().find("pw\""), std::string::npos);

  r = call(R"([2,"init",[]])");
  EXPECT_EQ(r["user"], "Aldric");
  EXPECT_EQ(r["offline"], false);

  EXPECT_EQ(call(R"([3,"logout",[]])"), true);
  EXPECT_EQ(config().find("keyDpapi"), std::string::npos);
  EXPECT_NE(config().find("\"user\": \"Aldric\""), std::string::npos) << "the name stays";
  EXPECT_NE(log().find("kijelentkezés a szerveren: HTTP 200"), std::string::npos);
  r = call(R"([4,"init",[]])");
  EXPECT_EQ(r["user"], "");
}

TEST_F(Session, LoginErrors) {
  writeConfig({});
  EXPECT_EQ(call(R"([1,"login",["Aldric","bad"]])"), (Json{{"ok", false}, {"error", "wrong"}}));
  s.fault({{"path", "/api/login"}, {"kind", "status"}, {"status", 429}});
  EXPECT_EQ(call(R"([2,"login",["Aldric","pw"]])"), (Json{{"ok", false}, {"error", "throttled"}}));
  s.fault({{"path", "/api/login"}, {"kind", "status"}, {"status", 200}, {"body", "{}"}});
  EXPECT_EQ(call(R"([3,"login",["Aldric","pw"]])"),
            (Json{{"ok", false}, {"error", "network"}, {"detail", "HTTP 200"}}));
  writeConfig({{"server", "https://127.0.0.1:1"}});
  Json r = call(R"([4,"login",["Aldric","pw"]])");
  EXPECT_EQ(r["error"], "network");
  EXPECT_FALSE(r["detail"].get<std::string>().empty());
}

TEST_F(Session, InitOfflineAndExpired) {
  writeConfig({});
  ASSERT_EQ(call(R"([1,"login",["Aldric","pw"]])")["ok"], true);
  std::string saved = config();

  // Unreachable: offline with the saved name, the key stays.
  Json cfg = Json::parse(saved);
  cfg["server"] = "https://127.0.0.1:1";
  test::spit(data / "config.json", cfg.dump());
  Json r = call(R"([2,"init",[]])");
  EXPECT_EQ(r["offline"], true);
  EXPECT_EQ(r["user"], "Aldric");
  EXPECT_NE(config().find("keyDpapi"), std::string::npos);

  // Rejected: expired, and the key is gone from the file.
  test::spit(data / "config.json", saved);
  s.fault({{"path", "/api/upload"}, {"kind", "status"}, {"status", 401}});
  r = call(R"([3,"init",[]])");
  EXPECT_EQ(r["expired"], true);
  EXPECT_EQ(r["user"], "");
  EXPECT_EQ(config().find("keyDpapi"), std::string::npos);
}

#ifndef _WIN32
// The Secret Service keyring is the Linux form of the key at rest; the Windows
// form (DPAPI) never waits on another process.

// A session bus of its own with an unlocked keyring in it, which the test
// can freeze (it then never answers) and thaw.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    bus_ = "unix:path=" + (dir / "bus");
    dbus_ = std::make_unique<test::Child>("/usr/bin/dbus-daemon",
                                          std::vector<std::string>{"--config-file=" VD_SOURCE_DIR "/tests/support/session-bus.conf",
                                                                   "--nofork", "--address=" + bus_},
                                          std::map<std::string, std::string>{});
    ready_ = test::eventually(10, [&] { return std::filesystem::exists(dir / "bus"); });
    test::spit(dir / "password", "pw");
    keyring_ = std::make_unique<test::Child>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0\"",
                                 dir / "password"},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_},
                                           {"HOME", dir / "home"},
                                           {"XDG_DATA_HOME", dir / "data"},
                                           {"XDG_RUNTIME_DIR", dir / "run"}});
    ready_ = ready_ && test::eventually(20, [&] {
               auto r = test::runProgram("/usr/bin/dbus-send",
                                         {"--bus=" + bus_, "--print-reply", "--dest=org.freedesktop.DBus",
                                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                          "string:org.freedesktop.secrets"},
                                         "");
               return r.out.find("boolean true") != std::string::npos;
             });
  }
  bool ready() const { return ready_; }
  std::map<std::string, std::string> env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus_}}; }
  void freeze() { ::kill(keyring_->pid(), SIGSTOP); }
  void thaw() { ::kill(keyring_->pid(), SIGCONT); }

 private:
  test::TempDir dir;
  std::string bus_;
  std::unique_ptr<test::Child> dbus_, keyring_;
  bool ready_ = false;
};

std::string sealedKey(const std::string& configText) {
  auto j = jsonParse(configText);
  return j && j->contains("keyDpapi") ? (*j)["keyDpapi"].get<std::string>() : std::string();
}

TEST_F(Session, KeyringThatDoesNotAnswerKeepsTheLogin) {
  PrivateKeyring k;
  ASSERT_TRUE(k.ready());
  writeConfig({});
  ASSERT_EQ(call(R"([1,"login",["Aldric","pw"]])", k.env())["ok"], true);
  const std::string sealed = sealedKey(config());
  ASSERT_FALSE(sealed.empty());
  Json withList = Json::parse(config());
  withList["uploaded"] = {{"WoWCombatLog-010125_100000.txt", "1:2"}};
  test::spit(data / "config.json", withList.dump());

  // A start while the keyring never answers (locked, or busy right after the
  // desktop login): offline with the saved name, and a save keeps the key.
  k.freeze();
  Json r = call(R"([2,"init",[]])", k.env());
  EXPECT_EQ(r["user"], "Aldric");
  EXPECT_EQ(r["offline"], true);
  EXPECT_FALSE(r.contains("expired"));
  EXPECT_EQ(call(R"([3,"forget",[]])", k.env()), true);
  EXPECT_NE(config().find("\"uploaded\": {}"), std::string::npos) << "saved";
  EXPECT_EQ(sealedKey(config()), sealed) << "the sealed key stays in the file";
  EXPECT_NE(log().find("a mentett feltöltő-kulcs nem fejthető vissza ezen a gépen: keyring: no answer"),
            std::string::npos);

  // The next start finds the keyring answering: logged in, nothing sealed anew.
  k.thaw();
  r = call(R"([4,"init",[]])", k.env());
  EXPECT_EQ(r["user"], "Aldric");
  EXPECT_EQ(r["offline"], false);
  EXPECT_EQ(call(R"([5,"forget",[]])", k.env()), true);
  EXPECT_EQ(sealedKey(config()), sealed) << "an unchanged key is not sealed again";
  EXPECT_EQ(s.requests(0, "/api/upload").size(), 1u) << "one key check, by the start that could open the key";
}

#endif  // _WIN32

TEST_F(Session, InitKeepsAStoredFolderAndForgetEmptiesTheList) {
  test::TempDir game;
  std::filesystem::create_directories(game / "_forever_/Logs");
  writeConfig({{"wow", game / "_forever_"}, {"uploaded", {{"a.txt", "1:2"}}}});
  Json r = call(R"([1,"init",[]])");
  EXPECT_EQ(r["wow"], game / "_forever_");
  EXPECT_EQ(r["firstRun"], false);
  EXPECT_EQ(call(R"([2,"forget",[]])"), true);
  EXPECT_EQ(call(R"([3,"init",[]])")["firstRun"], true);

  // A folder that is gone: "wow" empty, the file keeps it until the next save.
  // The driver runs from a folder of its own, so the search upwards from the
  // program finds nothing: where names ignore case, the build folder's "logs"
  // would pass for a game folder's Logs.
  const std::string exe = bin / ("valdrake-headless" VD_EXE_SUFFIX);
  std::filesystem::copy_file(test::binPath("valdrake-headless" VD_EXE_SUFFIX), exe);
  writeConfig({{"wow", "/nonexistent/_forever_"}});
  r = call(R"([4,"init",[]])", {{"HOME", game.path()}, {"WINEPREFIX", ""}}, exe);
  EXPECT_EQ(r["wow"], "");
  EXPECT_NE(config().find("/nonexistent/_forever_"), std::string::npos);
}

TEST_F(Session, OpenStartsTheBrowserAtServerAndPath) {
  writeConfig({});
  // A stand-in browser on the PATH records what it was asked to open.
  std::string script = bin / "xdg-open";
  test::spit(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string path = bin.path() + ":" + std::getenv("PATH");
  EXPECT_EQ(call(R"([1,"open",["/runs"]])", {{"PATH", path}}), true);
  EXPECT_TRUE(test::eventually(5, [&] { return test::slurp(bin / "opened") == s.origin() + "/runs"; }));
  // A path that would move the browser to another host is refused, and no
  // browser starts.
  std::filesystem::remove(bin / "opened");
  EXPECT_EQ(call(R"([2,"open",["@evil.example/phish"]])", {{"PATH", path}}),
            Json({{"ok", false}, {"error", "open: path refused: \"@evil.example/phish\""}}));
  EXPECT_EQ(call(R"([3,"open",["/runs"]])", {{"PATH", path}}), true);
  EXPECT_TRUE(test::eventually(5, [&] { return test::slurp(bin / "opened") == s.origin() + "/runs"; }));
}

}  // namespace
}  // namespace vd
