#include "logs/gamedir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/logs/fs.h"
#include "tests/support/headless_run.h"

namespace vd {
namespace {

namespace fs = std::filesystem;
using test::mkdirs;
using test::put;
using test::TempDir;

TEST(Forever, NormalisesPickedFolders) {
  TempDir t;
  std::string wow = t / "World of Warcraft";
  std::string game = wow + "/_forever_";
  mkdirs(game + "/Logs");
  mkdirs(game + "/Interface");
  mkdirs(game + "/WTF");
  mkdirs(wow + "/_retail_/Logs");
  mkdirs(t / "UPPER/_FOREVER_/Interface");
  put(t / "LogsFile/_forever_/Logs", "not a folder");
  mkdirs(t / "Copy of game/Logs");
  mkdirs(t / "WoW /_forever_/Logs");  // trailing space in the folder name
  mkdirs(game + "/Logs/WTF");

  struct Case {
    std::string in, want;
  } cases[] = {
      {wow, game},
      {game, game},
      {game + "/", game},
      {game + "/Logs", game},
      {game + "/logs", game},  // marker names compare without case
      {game + "/Interface", game},
      {game + "/WTF", game},
      {game + "/WTF/Logs", game},  // cut twice: Logs, then WTF
      {game + "/Logs/WTF", ""},    // one pass in marker order: WTF is cut, Logs stays
      {"  \"" + game + "\"  ", game},
      {"\"" + t.path() + "/WoW \"", t / "WoW /_forever_"},  // spaces inside the quotes stay
      {wow + "/_retail_", ""},
      {wow + "/_retail_/Logs", ""},
      {t / "UPPER", t / "UPPER/_FOREVER_"},
      {t / "UPPER/_FOREVER_", t / "UPPER/_FOREVER_"},
      {t / "LogsFile", ""},
      {t / "Copy of game", t / "Copy of game"},
      {t / "missing", ""},
      {"", ""},
      {"  \"\"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(forever(c.in), c.want) << "input: [" << c.in << "]";
}

// A Wine prefix under `root` with drive links c: (its drive_c) and the others given.
std::string makePrefix(const std::string& root, std::initializer_list<std::pair<char, std::string>> drives = {}) {
  mkdirs(root + "/drive_c");
  mkdirs(root + "/dosdevices");
  fs::create_directory_symlink("../drive_c", root + "/dosdevices/c:");
  for (const auto& [letter, target] : drives)
    fs::create_directory_symlink(target, root + "/dosdevices/" + std::string{letter, ':'});
  return root;
}

TEST(FindWoW, AncestorsOfTheProgramComeFirst) {
  TempDir t;
  std::string game = t / "home/World of Warcraft/_forever_";
  mkdirs(game + "/Logs");
  put(game + "/Interface/AddOns/Tools/valdrake-uploader");
  std::string prefix = makePrefix(t / "home/.wine");
  mkdirs(prefix + "/drive_c/World of Warcraft/_forever_/Logs");

  EXPECT_EQ(findWoW({game + "/Interface/AddOns/Tools/valdrake-uploader", t / "home", ""}), game);
  // Five folders in all: the fifth (Interface) still counts, a sixth does not.
  EXPECT_EQ(findWoW({game + "/Interface/AddOns/Tools/a/b/valdrake-uploader", t / "home", ""}), game);
  EXPECT_EQ(findWoW({game + "/Interface/AddOns/Tools/a/b/c/valdrake-uploader", t / "home", ""}),
            prefix + "/dosdevices/c:/World of Warcraft/_forever_");
}

TEST(FindWoW, DrivesInLetterOrderThenPathOrder) {
  TempDir t;
  std::string home = mkdirs(t / "home");
  std::string dDrive = mkdirs(t / "disk-d");
  std::string prefix = makePrefix(home + "/.wine", {{'d', dDrive}, {'z', "/"}});
  mkdirs(dDrive + "/World of Warcraft/_forever_/Logs");
  std::string exe = put(t / "bin/uploader");

  EXPECT_EQ(findWoW({exe, home, ""}), prefix + "/dosdevices/d:/World of Warcraft/_forever_");
  // Drive c: is searched through all of its paths before d:.
  mkdirs(prefix + "/drive_c/Games/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW({exe, home, ""}), prefix + "/dosdevices/c:/Games/World of Warcraft/_forever_");
  // Within a drive the paths keep their order.
  mkdirs(prefix + "/drive_c/Program Files (x86)/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW({exe, home, ""}), prefix + "/dosdevices/c:/Program Files (x86)/World of Warcraft/_forever_");
  // Nothing anywhere: an empty answer, with z: -> / searched only at the fixed paths.
  TempDir empty;
  makePrefix(empty / ".wine", {{'z', "/"}});
  EXPECT_EQ(findWoW({"", empty.path(), ""}), "");
}

TEST(FindWoW, PrefixesInTheirFixedOrder) {
  TempDir t;
  std::string home = mkdirs(t / "home");
  std::string own = makePrefix(t / "elsewhere/prefix");
  std::string wine = makePrefix(home + "/.wine");
  std::string lutrisB = makePrefix(home + "/Games/battlenet");
  std::string lutrisA = makePrefix(home + "/Games/another");
  mkdirs(home + "/Games/not-a-prefix");
  std::string steam = home + "/.local/share/Steam";
  std::string pfx = makePrefix(steam + "/steamapps/compatdata/2243050/pfx");
  mkdirs(home + "/.steam");
  fs::create_directory_symlink(steam, home + "/.steam/steam");  // the usual link: one visit
  std::string bottle = makePrefix(home + "/.local/share/bottles/bottles/WoW");

  std::vector<std::string> want = {own, wine, lutrisA, lutrisB, home + "/.steam/steam/steamapps/compatdata/2243050/pfx",
                                   bottle};
  EXPECT_EQ(winePrefixes({"", home, own}), want);
  // $WINEPREFIX naming ~/.wine counts once.
  want.erase(want.begin());
  EXPECT_EQ(winePrefixes({"", home, wine}), want);

  // The earlier prefix wins even when a later one also holds a game.
  mkdirs(bottle + "/drive_c/World of Warcraft/_forever_/Logs");
  mkdirs(lutrisB + "/drive_c/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW({"", home, ""}), lutrisB + "/dosdevices/c:/World of Warcraft/_forever_");
  (void)pfx;
}

TEST(Picker, HintStartFolderAndAnswer) {
  EXPECT_EQ(pickerHint(std::string("Válaszd\0 ki", 12)), "Válaszd ki");

  TempDir t;
  std::string home = mkdirs(t / "home");
  EXPECT_EQ(pickerStartDir({"", home, ""}), home);
  std::string prefix = makePrefix(home + "/.wine");
  EXPECT_EQ(pickerStartDir({"", home, ""}), home);  // no Program Files (x86) yet
  mkdirs(prefix + "/drive_c/Program Files (x86)");
  EXPECT_EQ(pickerStartDir({"", home, ""}), prefix + "/drive_c/Program Files (x86)");

  EXPECT_EQ(cleanPick("\xEF\xBB\xBF/games/World of Warcraft\r\n"), "/games/World of Warcraft");
  EXPECT_EQ(cleanPick("  /a b  "), "/a b");
  EXPECT_EQ(cleanPick(""), "");
}

TEST(WowRunning, NameTests) {
  TempDir t;
  std::string game = mkdirs(t / "World of Warcraft/_forever_");
  put(game + "/Launcher.exe");
  put(game + "/ValdrakeUploader.exe");
  put(game + "/WowUploader.exe");
  put(game + "/readme.txt");
  put(t / "World of Warcraft/Other.EXE");
  put(t / "Outside.exe");  // two levels up: not looked at

  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    Names running;
    bool want;
  } cases[] = {
      {std::nullopt, true},  // the list cannot be had: in doubt, running
      {Names{std::vector<std::string>{}}, false},
      {Names{{"bash", "sleep", ""}}, false},
      {Names{{"WowClassic.exe"}}, true},
      {Names{{"WOW.EXE"}}, true},
      {Names{{"wow.exe.bak", "wow"}}, false},
      {Names{{"Launcher.exe"}}, true},
      {Names{{"launcher.exe"}}, true},
      {Names{{"other.exe"}}, true},  // in the parent folder
      {Names{{"Outside.exe"}}, false},
      {Names{{"readme.txt"}}, false},
      {Names{{"ValdrakeUploader.exe"}}, false},  // this program beside the game
      {Names{{"WowUploader.exe"}}, true},        // but the game's name pattern still counts
  };
  for (const auto& c : cases) {
    ProcessList list = [&] { return c.running; };
    EXPECT_EQ(wowRunning(game, list), c.want) << (c.running && !c.running->empty() ? c.running->front() : "-");
  }
  // Without a game folder only the name pattern counts.
  EXPECT_FALSE(wowRunning("", [] { return Names{{"Launcher.exe"}}; }));
  EXPECT_TRUE(wowRunning("", [] { return Names{{"Wow.exe"}}; }));
}

TEST(WowRunning, SeesARealProcessByItsExeName) {
  TempDir t;
  std::string game = mkdirs(t / "_forever_");
  std::string name = "vdgame-" + std::to_string(::getpid()) + ".exe";
  put(game + "/" + name);
  // A process whose command line starts with the .exe name, as Wine shows one.
  std::string sleepBin = "/bin/sleep", secs = "60";
  char* argv[] = {name.data(), secs.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, sleepBin.c_str(), nullptr, nullptr, argv, nullptr), 0);
  // Its command line shows once exec has finished setting it up.
  bool seen = test::eventually(10, [&] { return wowRunning(game); });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vd
