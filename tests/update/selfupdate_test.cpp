// The update commands and the update pass, on an App in this process against
// the stand-in server. A successful self-update ends its process, so it is
// tested on the real program (program_test.cpp); here every path stops short.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/app.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/os.h"
#include "core/tasks.h"
#include "tests/update/fixture.h"
#include "update/commands.h"
#include "update/packages.h"
#include "update/selfupdate.h"
#include "update/update_pass.h"

namespace vd {
namespace {
namespace fs = std::filesystem;

// A window that runs each task at once and keeps what the page and the tray got.
class RecordingUi final : public Ui {
 public:
  // The task runs at once on the caller's thread under a recursive lock. Tasks from other threads
  // therefore run one at a time, and a task that dispatches another does not deadlock.
  void dispatch(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    task();
  }
  // Every script is kept, so emitted() can later find the page events that were sent.
  void runScript(const std::string& js) override { scripts.push_back(js); }
  void present() override {}
  std::optional<std::string> pickFolder(const std::string&, const std::string&) override { return std::nullopt; }
  void notify(const std::string& title, const std::string& text) override { notes.push_back(title + ": " + text); }
  std::vector<std::string> scripts, notes;

 private:
  std::recursive_mutex mu_;
};

// Command arguments are JSON texts, so "1" is passed with its quotes.
std::string arg(const char* s) { return Json(s).dump(); }
const Json kOk = {{"ok", true}};

// A symbolic link at `at` to `target`.
void makeLink(const std::string& target, const std::string& at) {
#ifdef _WIN32
  // MinGW's std::filesystem makes no links: the system's own call.
  std::wstring t = fs::path(std::u8string(target.begin(), target.end())).make_preferred().wstring();
  std::wstring a = fs::path(std::u8string(at.begin(), at.end())).make_preferred().wstring();
  // This flag lets the call work without administrator rights where the system permits it. A
  // failure throws with the system's error code.
  if (!CreateSymbolicLinkW(a.c_str(), t.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    throw std::runtime_error("CreateSymbolicLinkW failed: " + std::to_string(GetLastError()));
#else
  fs::create_symlink(target, at);
#endif
}

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }
  // The old App is reset before the config it was built from is replaced. registerUpdateCommands
  // must run on every new App, or call() finds no commands.
  void start(bool withWow, const std::string& server = "") {
    app.reset();
    cfg = env.config(withWow);
    // Tests pass an address with nothing listening, such as port 1, to make the server
    // unreachable.
    if (!server.empty()) cfg->setServer(server);
    app.emplace(*cfg);
    app->setWindow(&ui);
    registerUpdateCommands(*app);
  }
  Json call(const std::string& method, Args args = {}) { return app->call(method, args); }
  // One update pass, guarded as the loop runs it.
  void tick() { runGuarded("update", [this] { updateTick(*app); }); }
  std::string log() const { return test::slurp(env.data.file("uploader.log")); }
  // Only version-list requests are counted; downloads are not.
  std::size_t versionRequests() { return env.server->requests(0, "/api/version").size(); }
  bool emitted(const std::string& name) const {
    for (const auto& s : ui.scripts)
      if (s.find("onGo(\"" + name + "\"") != std::string::npos) return true;
    return false;
  }
  std::string savedLfg() const {
    auto j = jsonParse(test::slurp(env.data.file("config.json")));
    // "absent" keeps a missing key apart from a saved null.
    return j && j->contains("lfg") ? (*j)["lfg"].dump() : "absent";
  }

  test::UpdateEnv env;
  RecordingUi ui;
  std::unique_ptr<Config> cfg;
  std::optional<App> app;
};

// setLFG saves the choice before it installs. So a failed install, with nolfg because nothing is
// listed under "lfg", still leaves true in memory and on disk. Turning the plugin off with nothing
// installed succeeds.
TEST_F(UpdateCommands, SetLfgKeepsTheChoiceWhateverFollows) {
  EXPECT_EQ(call("setLFG", {arg("1")}), (Json{{"ok", false}, {"error", "nolfg"}}));
  EXPECT_EQ(cfg->LFG(), std::optional<bool>(true));
  EXPECT_EQ(savedLfg(), "true");
  EXPECT_NE(log().find("csoportkereső plugin: nolfg"), std::string::npos) << log();

  EXPECT_EQ(call("setLFG", {arg("0")}), kOk) << "nothing to remove";
  EXPECT_EQ(savedLfg(), "false");

  env.serve("lfg", "lfg.zip", test::package("Valdrake_LFG", "0.5"), "0.5");
  EXPECT_EQ(call("setLFG", {arg("1")}), kOk);
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake_LFG"), "0.5");
  EXPECT_EQ(call("setLFG", {arg("0")}), kOk);
  EXPECT_FALSE(fs::exists(env.addons() + "/Valdrake_LFG"));
  EXPECT_NE(log().find("plugin eltávolítva: "), std::string::npos);

  // Without a game folder, turning the plugin on fails with nowow.
  start(false);
  EXPECT_EQ(call("setLFG", {arg("1")}), (Json{{"ok", false}, {"error", "nowow"}}));
}

TEST_F(UpdateCommands, InstallAddon) {
  env.serve("addon", "addon.zip", test::package("Valdrake", "2.0"), "2.0");
  start(false);
  // With no game folder the command fails before any download.
  EXPECT_EQ(call("installAddon"), (Json{{"ok", false}, {"error", "nowow"}}));
  EXPECT_EQ(env.downloads(), 0u);
  EXPECT_NE(log().find("addon telepítése: nowow"), std::string::npos);

  start(true);
  EXPECT_EQ(call("installAddon"), (Json{{"ok", true}, {"ver", "2.0"}}));
  // Reinstalling the same version is allowed: the button also repairs.
  EXPECT_EQ(call("installAddon"), (Json{{"ok", true}, {"ver", "2.0"}}));
  // Each call downloads the package again, even when the version is unchanged.
  EXPECT_EQ(env.downloads(), 2u);
  // The log names the folder with the system's own separators.
  std::string addon = env.addons() + "/Valdrake";
  // The log uses the system's own separator, so the expected path is converted to match it.
  std::ranges::replace(addon, '/', kPathSeparator);
  EXPECT_NE(log().find("telepítve: Valdrake 2.0 -> " + addon), std::string::npos) << log();
}

// Online, updInfo adds latest, newer and addonLatest to the local fields. Offline it adds only
// offline: true. lfgVer is "" because no Valdrake_LFG folder exists, so installedPkg finds no
// .toc.
TEST_F(UpdateCommands, UpdInfoOnlineAndOffline) {
  test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 1.5\n");
  env.serve(programKey(), "up.bin", "ValdrakeUploader/1.2", "1.2");
  env.serve("addon", "addon.zip", test::package("Valdrake", "2.0"), "2.0");
  Json local = {{"autoUpdate", true}, {"addonUpdate", true}, {"cur", "1.0"}, {"wow", true},
                {"lfg", false},       {"addonVer", "1.5"},   {"lfgVer", ""}};
  Json online = local;
  online.update(Json{{"latest", "1.2"}, {"newer", true}, {"addonLatest", "2.0"}});
  EXPECT_EQ(call("updInfo"), online);

  // Nothing listens on port 1, so the version request fails and updInfo falls back to its local
  // fields.
  start(true, "https://127.0.0.1:1");
  Json offline = local;
  offline["offline"] = true;
  EXPECT_EQ(call("updInfo"), offline);
}

// Every case must stop before the swap, so no .new or .old file ever appears beside the real test
// binary.
TEST_F(UpdateCommands, SelfUpdateStopsShortOfTheSwap) {
  const std::string exe = os::exePath();
  // The header matches this system's program kind, so a refusal comes from the checks each case
  // aims at and not from the file's kind.
  const std::string marked = test::programHeader(kOwnSystem == ProgramSystem::windowsX64) + "build ValdrakeUploader/1.1 end";
  struct Case {
    const char* what;
    std::string version, content;
    Json extra;
    bool busy;
    Json want;
  } cases[] = {
      {"same version", "1.0", marked, Json{{"sig", test::testSig(marked)}}, false, kOk},
      {"upload running", "1.1", marked, Json{{"sig", test::testSig(marked)}}, true,
       Json{{"ok", false}, {"error", "busy"}}},
      {"unsigned", "1.1", marked, Json::object(), false, Json{{"ok", false}, {"error", "badsig"}}},
      {"signed, other version inside", "1.2", marked, Json{{"sig", test::testSig(marked)}}, false,
       Json{{"ok", false}, {"error", "badver"}}},
      {"wrong digest", "1.1", marked, Json{{"sha256", std::string(64, 'F')}}, false,
       Json{{"ok", false}, {"error", "badsum"}}},
  };
  for (const auto& c : cases) {
    env.serve(programKey(), "up.bin", c.content, c.version, c.extra);
    // Each case ends any batch left by the one before it. The busy case then starts one, which
    // stands for an upload in progress.
    app->endBatch();
    if (c.busy) {
      ASSERT_TRUE(app->beginBatch()) << c.what;
    }
    EXPECT_EQ(call("selfUpdate"), c.want) << c.what;
    EXPECT_FALSE(fs::exists(exe + ".new")) << c.what;
    EXPECT_FALSE(fs::exists(exe + ".old")) << c.what;
  }
  EXPECT_NE(log().find("a feltöltő frissítése: badver"), std::string::npos) << log();
  // The three cases that download are unsigned, other version inside and wrong digest.
  EXPECT_EQ(env.downloads(), 3u) << "neither the same version nor a busy program downloads";
}

// A build signed long ago stays that build whatever version the manifest
// gives it: its release mark must be newer than this build's.
TEST_F(UpdateCommands, SelfUpdateTakesOnlyANewerRelease) {
  test::TempDir bin;
  const std::string exe = bin / "program";
  const std::string running = "the running build";
  test::spit(exe, running);
  // VD_TEST_EXE points the update at a throwaway file instead of the test binary itself.
  test::setEnv("VD_TEST_EXE", exe);
  struct Case {
    const char* what;
    std::string content;
    Json want;
  } cases[] = {
      {"this very build", "ValdrakeUploader/9.0 ValdrakeUploader/1.0 ValdrakeUploader-release:1.0;",
       Json{{"ok", false}, {"error", "badver"}}},
      {"an older build", "ValdrakeUploader/9.0 ValdrakeUploader/0.9 ValdrakeUploader-release:0.9;",
       Json{{"ok", false}, {"error", "badver"}}},
      {"a build from before release marks", "ValdrakeUploader/9.0 ValdrakeUploader-release:",
       Json{{"ok", false}, {"error", "badver"}}},
      {"marks that disagree", "ValdrakeUploader/9.0 ValdrakeUploader-release:1.1; ValdrakeUploader-release:1.0;",
       Json{{"ok", false}, {"error", "badver"}}},
      // It passes every check; this file cannot be started, so the swap is
      // undone and the new build waits beside the program.
      {"a newer build", "ValdrakeUploader/9.0 ValdrakeUploader-release:1.0.1;",
       Json{{"ok", false}, {"error", "start " + exe + ": failed"}}},
  };
  for (auto& c : cases) {
    // This changes the cases in place, so cases[4] further down already includes the header.
    c.content = test::programHeader(kOwnSystem == ProgramSystem::windowsX64) + c.content;
    env.serve(programKey(), "up.bin", c.content, "9.0", Json{{"sig", test::testSig(c.content)}});
    EXPECT_EQ(call("selfUpdate"), c.want) << c.what;
    // Every refusal, and the undone swap of the last case, leaves the running file unchanged and
    // removes any .old file.
    EXPECT_EQ(test::slurp(exe), running) << c.what;
    EXPECT_FALSE(fs::exists(exe + ".old")) << c.what;
  }
  // Only the newer build gets as far as the swap, and it is kept beside the program as .new.
  EXPECT_EQ(test::slurp(exe + ".new"), cases[4].content);
  EXPECT_NE(log().find("a feltöltő frissítése: badver: release 1.0 is not newer than 1.0"), std::string::npos) << log();
  EXPECT_NE(log().find("a feltöltő frissítése: badver: no single release mark in the build"), std::string::npos);
  test::unsetEnv("VD_TEST_EXE");
}

// A build reads only its own system's entry, and refuses a signed, newer
// program that was made for the other system.
TEST_F(UpdateCommands, TheOtherSystemsProgramIsNeverTaken) {
  test::TempDir bin;
  const std::string exe = bin / "program";
  test::spit(exe, "the running build");
  test::setEnv("VD_TEST_EXE", exe);
  const bool windows = kOwnSystem == ProgramSystem::windowsX64;
  // otherKey is the entry key of the system this build was not made for.
  const char* otherKey = programKey(windows ? ProgramSystem::linuxX64 : ProgramSystem::windowsX64);
  const std::string foreign = test::programHeader(!windows) + "ValdrakeUploader/1.1 ValdrakeUploader-release:1.1;";

  // Listed under the other system's key only: not offered, not fetched.
  env.serve(otherKey, "other.bin", foreign, "1.1", Json{{"sig", test::testSig(foreign)}});
  // Listed under the other system's key only, the build is not offered: updInfo has no latest,
  // selfUpdate has nothing to do, and a pass downloads nothing.
  Json info = call("updInfo");
  EXPECT_FALSE(info.contains("latest")) << info.dump();
  EXPECT_EQ(call("selfUpdate"), kOk);
  tick();
  EXPECT_EQ(env.downloads(), 0u);

  // Listed under this system's key: downloaded, verified, refused.
  env.serve(programKey(), "own.bin", foreign, "1.1", Json{{"sig", test::testSig(foreign)}});
  EXPECT_EQ(call("updInfo")["latest"], "1.1");
  // This time the file is downloaded and its signature checked, but its header names the other
  // system, so it is refused with badver and no .new file is kept.
  EXPECT_EQ(call("selfUpdate"), (Json{{"ok", false}, {"error", "badver"}}));
  EXPECT_EQ(env.downloads(), 1u);
  EXPECT_EQ(test::slurp(exe), "the running build");
  EXPECT_FALSE(fs::exists(exe + ".new"));
  // The logged reason describes the file's kind, which differs by the system the test runs on.
  const std::string why = windows ? "a feltöltő frissítése: badver: an ELF file (64-bit, machine 62)"
                                  : "a feltöltő frissítése: badver: a Windows program of another kind";
  EXPECT_NE(log().find(why), std::string::npos) << log();
  test::unsetEnv("VD_TEST_EXE");
}

// A copy installed by the package manager (the installed mark beside its
// bin/ folder) only tells that a newer version is available; with
// "portable.txt" beside it, it is a portable copy again and updates itself.
TEST_F(UpdateCommands, APackageInstalledCopyOnlyTellsOfANewerVersion) {
  test::TempDir prefix;
  const std::string exe = prefix / "bin/program";
  test::put(exe, "the installed build");
  // The installed mark sits in the prefix, beside bin/, which makes this copy one the package
  // manager updates.
  test::put(prefix / kInstalledMark, "installed\n");
  test::setEnv("VD_TEST_EXE", exe);
  const std::string build = test::programHeader(kOwnSystem == ProgramSystem::windowsX64) + "ValdrakeUploader/1.1";
  env.serve(programKey(), "up.bin", build, "1.1");  // unsigned: a try would fail at once

  EXPECT_EQ(call("updInfo")["managed"], true);
  EXPECT_EQ(call("updInfo")["latest"], "1.1");
  // Two passes download nothing, and the notice is logged only once across both.
  tick();
  tick();
  EXPECT_EQ(env.downloads(), 0u);
  const std::string told = "a feltöltő 1.1 változata elérhető: a csomagkezelő frissíti";
  auto first = log().find(told);
  ASSERT_NE(first, std::string::npos) << log();
  EXPECT_EQ(log().find(told, first + 1), std::string::npos) << "said once: " << log();
  // The command refuses with a plain text error instead of a code, and still downloads nothing.
  EXPECT_EQ(call("selfUpdate"),
            (Json{{"ok", false}, {"error", "this copy is updated by the package manager"}}));
  EXPECT_EQ(env.downloads(), 0u);

  // portable.txt inside bin/ outweighs the installed mark: managed is gone, and the next pass
  // downloads. The unsigned build then fails with badsig.
  test::put(prefix / "bin/portable.txt", "");
  EXPECT_FALSE(call("updInfo").contains("managed"));
  tick();
  EXPECT_EQ(env.downloads(), 1u) << "a portable copy fetches the new build";
  EXPECT_NE(log().find("a feltöltő frissítése: badsig"), std::string::npos) << log();
  test::unsetEnv("VD_TEST_EXE");
}

// A folder (or a link, or a folder behind a link) left at the new or the old
// build's name does not stop the update: it is removed, a link as itself,
// and the swap goes ahead, leaving no temporary copy behind.
TEST_F(UpdateCommands, SelfUpdateClearsALeftoverThatIsNoFile) {
  test::TempDir bin, outside;
  const std::string exe = bin / "program";
  const std::string running = "the running build";
  const std::string newer =
      test::programHeader(kOwnSystem == ProgramSystem::windowsX64) + "ValdrakeUploader/9.0 ValdrakeUploader-release:1.0.1;";
  test::spit(outside / "keep.txt", "kept");
  test::setEnv("VD_TEST_EXE", exe);
  env.serve(programKey(), "up.bin", newer, "9.0", Json{{"sig", test::testSig(newer)}});
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"folder at .old", [&] { fs::create_directories(exe + ".old/sub"); test::spit(exe + ".old/sub/f", "x"); }},
      {"folder at .new", [&] { fs::create_directories(exe + ".new/sub"); test::spit(exe + ".new/sub/f", "x"); }},
      {"link to a folder at .old", [&] { makeLink(outside.path(), exe + ".old"); }},
      {"link to a folder at .new", [&] { makeLink(outside.path(), exe + ".new"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts clean and has only its own leftover planted.
    for (const char* n : {".old", ".new", ".new.tmp"}) fs::remove_all(exe + n);
    test::spit(exe, running);
    c.plant();
    // The file cannot be started, so the swap is undone once it was made:
    // the new build waits beside the program.
    EXPECT_EQ(call("selfUpdate"), (Json{{"ok", false}, {"error", "start " + exe + ": failed"}}));
    EXPECT_EQ(test::slurp(exe), running);
    EXPECT_EQ(test::slurp(exe + ".new"), newer);
    // symlink_status also catches a dangling link left at the temporary name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(exe + ".new.tmp")));
    // A link is removed as itself, so the folder it points to, and keep.txt inside it, survive.
    EXPECT_EQ(test::slurp(outside / "keep.txt"), "kept") << "nothing behind a link is touched";
  }
  test::unsetEnv("VD_TEST_EXE");
}

// releaseOf accepts repeated marks only when they agree. It reads the value up to ";", and an
// empty or non-numeric value such as "1.x" gives "".
TEST(ReleaseMark, ThisBuildCarriesItsOwn) {
  EXPECT_EQ(std::string(kReleaseMark), "ValdrakeUploader-release:1.0;");
  EXPECT_EQ(releaseOf(kReleaseMark), "1.0");
  EXPECT_EQ(releaseOf("x ValdrakeUploader-release:2.10; y ValdrakeUploader-release:2.10;"), "2.10");
  EXPECT_EQ(releaseOf("ValdrakeUploader-release:;ValdrakeUploader-release:1.x;"), "");
}

// setLastSelfUpdate stores a version and a time in seconds. Within a day, a pass does not try that
// same version again, but another version is tried at once.
TEST_F(UpdateCommands, ThePassDoesNotRepeatASelfUpdateWithinADay) {
  env.serve(programKey(), "up.bin", "ValdrakeUploader/1.1", "1.1");  // unsigned: each try fails at once
  auto t0 = std::chrono::system_clock::now();
  // The clock lambda holds t0 by reference, so moving t0 forward moves the App's clock with it.
  app->setClock([&t0] { return t0; });
  cfg->setLastSelfUpdate("1.1", std::chrono::duration_cast<std::chrono::seconds>(t0.time_since_epoch()).count());
  tick();
  EXPECT_EQ(env.downloads(), 0u) << "updated to 1.1 a moment ago";

  t0 += std::chrono::hours(23);
  tick();
  EXPECT_EQ(env.downloads(), 0u) << "still within the day";

  env.serve(programKey(), "up.bin", "ValdrakeUploader/1.2", "1.2");
  tick();
  EXPECT_EQ(env.downloads(), 1u) << "another version";

  // A stored time that no update could have: as if none were stored, and
  // compared without overflow.
  std::size_t want = 1;
  // Stored times far outside any real update are treated as if none were stored, and must not
  // overflow when compared. Each case tries again.
  for (std::int64_t at : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                          std::numeric_limits<std::int64_t>::min() + 1, std::int64_t{-62135596800} * 1000}) {
    SCOPED_TRACE(at);
    // A fresh App starts with no back-off from the failure of the case before.
    start(true);  // no back-off from the failed try before
    env.serve(programKey(), "up.bin", "ValdrakeUploader/1.1", "1.1");
    cfg->setLastSelfUpdate("1.1", at);
    tick();
    EXPECT_EQ(env.downloads(), ++want) << "tried again";
  }

  start(true);
  env.serve(programKey(), "up.bin", "ValdrakeUploader/1.1", "1.1");
  app->setClock([&t0] { return t0 + std::chrono::hours(1) + std::chrono::seconds(1); });
  // t0 is already 23 hours past its start value. The stored time is t0 minus 23 hours and the
  // clock is t0 plus 1 hour and 1 second, so 24 hours and 1 second have passed, just over a day.
  cfg->setLastSelfUpdate("1.1", std::chrono::duration_cast<std::chrono::seconds>((t0 - std::chrono::hours(23)).time_since_epoch()).count());
  tick();
  EXPECT_EQ(env.downloads(), want + 1) << "a day later";
}

// What the next start finds beside the program file after a swap was cut
// off, and the program file it leaves.
TEST(TidyProgramFiles, PutsBackAMissingProgramFile) {
  struct Case {
    const char* what;
    // A value starting with "->" becomes a link to the rest of the value.
    std::map<std::string, std::string> files;  // name beside "prog" -> content; "->x" a link to x
    std::string after;                         // the program file's content, "" for none
  } cases[] = {
      {"stopped between the two renames", {{"prog.old", "old"}, {"prog.new", "new"}}, "old"},
      {"only the new build", {{"prog.new", "new"}}, "new"},
      {"only the old build", {{"prog.old", "old"}}, "old"},
      {"a whole swap", {{"prog", "new"}, {"prog.old", "old"}}, "new"},
      {"a failed start", {{"prog", "old"}, {"prog.new", "new"}, {"prog.new.tmp", "ne"}}, "old"},
      {"a link is no build", {{"prog.old", "->/etc/hostname"}, {"prog.new", "new"}}, "new"},
      {"nothing at all", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reads the log from its own data folder.
    test::DataDir data;
    test::TempDir bin;
    for (const auto& [name, content] : c.files) {
      if (content.starts_with("->"))
        makeLink(content.substr(2), bin / name);
      else
        test::spit(bin / name, content);
    }
    tidyProgramFiles(bin / "prog");
    EXPECT_EQ(fs::exists(bin / "prog"), !c.after.empty());
    if (!c.after.empty()) {
      EXPECT_EQ(test::slurp(bin / "prog"), c.after);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(bin.path())) left.push_back(e.path().filename().string());
    // Only the program file may remain, and nothing at all when there was no build to restore.
    EXPECT_EQ(left.size(), c.after.empty() ? 0u : 1u) << ::testing::PrintToString(left);
    // The interrupted-update line is logged only when the program file was missing and then put
    // back.
    EXPECT_EQ(test::slurp(data.file("uploader.log")).find("félbeszakadt frissítés: " + (bin / "prog")) != std::string::npos,
              !c.files.contains("prog") && !c.after.empty());
  }
}

// With both switches off, a pass sends no request at all, not even for the version list.
TEST_F(UpdateCommands, TickWithBothSwitchesOffSendsNothing) {
  cfg->setNoAutoUpdate(true);
  cfg->setNoAddonUpdate(true);
  tick();
  EXPECT_EQ(env.server->requests().size(), 0u);
}

// A pass never installs a missing addon. Once one is installed, any listed version that differs
// from it is installed, an older one too. The update then brings a tray notice and an updinfo
// event.
TEST_F(UpdateCommands, TickKeepsAnInstalledAddonInStep) {
  env.serve("addon", "addon.zip", test::package("Valdrake", "1.8"), "1.8");
  tick();
  EXPECT_EQ(env.downloads(), 0u) << "the loop never adds the addon";

  test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 1.8\n");
  tick();
  EXPECT_EQ(env.downloads(), 0u) << "same version";

  test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 1.9\n");
  tick();
  EXPECT_EQ(env.downloads(), 1u) << "an older listed version is installed too";
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake"), "1.8");
  EXPECT_EQ(ui.notes, std::vector<std::string>{"Valdrake: Valdrake addon updated – type /reload in the game."});
  EXPECT_TRUE(emitted("updinfo"));
}

// The plugin is wanted when the choice is true, or when it is unset and the plugin is already
// installed. Installing it sends updinfo but no tray notice.
TEST_F(UpdateCommands, TickInstallsTheWantedPlugin) {
  env.serve("lfg", "lfg.zip", test::package("Valdrake_LFG", "0.5"), "0.5");
  tick();
  EXPECT_EQ(env.downloads(), 0u) << "no choice made and not installed: not wanted";

  cfg->setLFG(true);
  tick();
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake_LFG"), "0.5");
  EXPECT_TRUE(emitted("updinfo"));
  EXPECT_TRUE(ui.notes.empty());

  cfg->setLFG(std::nullopt);
  test::put(env.addons() + "/Valdrake_LFG/Valdrake_LFG.toc", "## Version: 0.4\n");
  tick();
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake_LFG"), "0.5") << "installed counts as wanted";
  EXPECT_EQ(env.downloads(), 2u);
}

// The addon step and the self-update step each fail and are counted under their own names. The
// second pass falls within their back-off and tries neither.
TEST_F(UpdateCommands, FailuresBackOffPerStep) {
  test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 1.0\n");
  env.serve("addon", "addon.zip", "not a zip", "1.1");
  env.serve(programKey(), "up.bin", "ValdrakeUploader/1.1", "1.1");  // unsigned
  tick();
  tick();  // within the back-off: nothing is tried
  EXPECT_EQ(env.downloads(), 2u);
  auto fails = app->failureCounts();
  EXPECT_EQ(fails["addonupd"], 1);
  EXPECT_EQ(fails["selfupd"], 1);
  EXPECT_NE(log().find("a feltöltő frissítése: badsig"), std::string::npos) << log();
  EXPECT_NE(log().find("addon frissítése: zip: "), std::string::npos) << log();
}

// An unreachable server is only logged and is not counted as a step failure.
TEST_F(UpdateCommands, TickWithTheServerAwayOnlyLogs) {
  start(true, "https://127.0.0.1:1");
  tick();
  EXPECT_NE(log().find("frissítés-ellenőrzés: "), std::string::npos) << log();
  EXPECT_TRUE(app->failureCounts().empty());
}

// setUpd without a value turns the switch off. Only turning a switch on starts a check in the
// background, which waitIdle waits for. The saved config keeps noAddonUpdate and drops
// noAutoUpdate once it is false.
TEST_F(UpdateCommands, SetUpdSwitchesAndChecksAtOnce) {
  EXPECT_EQ(call("setUpd", {arg("addon"), arg("0")}), Json(true));
  EXPECT_TRUE(cfg->NoAddonUpdate());
  EXPECT_EQ(call("setUpd", {arg("self")}), Json(true));
  EXPECT_TRUE(cfg->NoAutoUpdate());
  app->waitIdle();
  EXPECT_EQ(versionRequests(), 0u) << "turning off starts no check";

  EXPECT_EQ(call("setUpd", {arg("self"), arg("1")}), Json(true));
  EXPECT_FALSE(cfg->NoAutoUpdate());
  EXPECT_TRUE(cfg->NoAddonUpdate());
  app->waitIdle();
  EXPECT_EQ(versionRequests(), 1u);
  auto saved = jsonParse(test::slurp(env.data.file("config.json")));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["noAddonUpdate"], true);
  EXPECT_FALSE(saved->contains("noAutoUpdate"));
}

}  // namespace
}  // namespace vd
