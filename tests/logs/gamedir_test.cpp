#include "logs/gamedir.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/os.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"

namespace vd {
namespace {

namespace fs = std::filesystem;
using test::kWindows;
using test::mkdirs;
using test::put;
using test::TempDir;

// A path as the picker gives it on this system: with '\' on Windows.
std::string picked(std::string p) {
  if (kWindows) std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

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
  // Trailing space in the folder name (Windows has no such names).
  if (!kWindows) mkdirs(t / "WoW /_forever_/Logs");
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
      {"\"" + t.path() + "/WoW \"", kWindows ? "" : t / "WoW /_forever_"},  // spaces inside the quotes stay
      {wow + "/_retail_", ""},
      {wow + "/_retail_/Logs", ""},
      // Joined with "_forever_": Windows finds the folder under that name; on
      // Linux the name is taken as the folder spells it.
      {t / "UPPER", t / (kWindows ? "UPPER/_forever_" : "UPPER/_FOREVER_")},
      {t / "UPPER/_FOREVER_", t / "UPPER/_FOREVER_"},
      {t / "LogsFile", ""},
      {t / "Copy of game", t / "Copy of game"},
      {t / "missing", ""},
      {"", ""},
      {"  \"\"  ", ""},
  };
  // The game folder comes back with the system's separators, whichever the
  // input used; on Windows the picker's own form ('\') gives the same answers.
  for (const auto& c : cases) {
    EXPECT_EQ(forever(c.in), picked(c.want)) << "input: [" << c.in << "]";
    if (kWindows) {
      EXPECT_EQ(forever(picked(c.in)), picked(c.want)) << "input: [" << picked(c.in) << "]";
    }
  }
}

TEST(Forever, NamesOutsideTheCodePage) {
  TempDir t;
  // "Játékok ő ű": the name must reach the system whole, not through a code page.
  std::string wow = t / "J\xC3\xA1t\xC3\xA9kok \xC5\x91 \xC5\xB1/World of Warcraft";
  mkdirs(wow + "/_forever_/Logs");
  mkdirs(t / "\xC5\x90SZ/_FOREVER_/Interface");  // "ŐSZ"
  EXPECT_EQ(forever(wow + "/_forever_/WTF"), picked(wow + "/_forever_"));
  EXPECT_EQ(forever(picked(wow)), picked(wow + "/_forever_"));
  EXPECT_EQ(forever(t / "\xC5\x90SZ"), picked(t / (kWindows ? "\xC5\x90SZ/_forever_" : "\xC5\x90SZ/_FOREVER_")));
  EXPECT_EQ(forever(t / "\xC5\x90SZ/_FOREVER_/WTF"), picked(t / "\xC5\x90SZ/_FOREVER_"));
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

// Drive roots as findWoW gets them: a list of folders, here temporary ones.
SearchRoots onDrives(const std::string& exe, std::vector<std::string> drives) {
  for (auto& d : drives) d = picked(d);
  return SearchRoots{picked(exe), "", "", std::move(drives)};
}

TEST(FindWoW, AncestorsOfTheProgramComeFirst) {
  TempDir t;
  std::string game = t / "c/World of Warcraft/_forever_";
  mkdirs(game + "/Logs");
  put(game + "/Interface/AddOns/Tools/valdrake-uploader");
  std::string other = t / "d/World of Warcraft/_forever_";
  mkdirs(other + "/Logs");
  std::vector<std::string> drives = {t / "d"};

  EXPECT_EQ(findWoW(onDrives(game + "/Interface/AddOns/Tools/valdrake-uploader", drives)), picked(game));
  // Five folders in all: the fifth (Interface) still counts, a sixth does not.
  EXPECT_EQ(findWoW(onDrives(game + "/Interface/AddOns/Tools/a/b/valdrake-uploader", drives)), picked(game));
  EXPECT_EQ(findWoW(onDrives(game + "/Interface/AddOns/Tools/a/b/c/valdrake-uploader", drives)), picked(other));
}

TEST(FindWoW, DrivesInTheirOrderThenPathsInTheirOrder) {
  TempDir t;
  // "Győző" and "ürű" in the drive folders: the names reach the system whole.
  std::string c = mkdirs(t / "Gy\xC5\x91z\xC5\x91-c"), d = mkdirs(t / "\xC3\xBCr\xC5\xB1-d");
  std::string e = t / "missing-e";
  std::string exe = put(t / "bin/uploader");
  std::vector<std::string> drives = {c, d, e};
  EXPECT_EQ(findWoW(onDrives(exe, drives)), "");

  mkdirs(d + "/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW(onDrives(exe, drives)), picked(d + "/World of Warcraft/_forever_"));
  // Drive C is searched through all of its paths before D.
  mkdirs(c + "/Games/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW(onDrives(exe, drives)), picked(c + "/Games/World of Warcraft/_forever_"));
  // Within a drive the paths keep their order, the Hungarian one last.
  mkdirs(c + "/Jatekok/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW(onDrives(exe, drives)), picked(c + "/Games/World of Warcraft/_forever_"));
  mkdirs(c + "/Program Files (x86)/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW(onDrives(exe, drives)), picked(c + "/Program Files (x86)/World of Warcraft/_forever_"));
  // Another flavor at the first place does not stop the search.
  mkdirs(c + "/World of Warcraft/_retail_/Logs");
  EXPECT_EQ(findWoW(onDrives(exe, drives)), picked(c + "/Program Files (x86)/World of Warcraft/_forever_"));
}

TEST(FindWoW, TheSystemsDrivesAreCToZ) {
  SearchRoots roots = systemRoots();
  EXPECT_EQ(roots.exe, os::exePath());
  if (!kWindows) {
    EXPECT_TRUE(roots.drives.empty()) << "drives are searched inside Wine prefixes";
    return;
  }
  ASSERT_EQ(roots.drives.size(), 24u);
  EXPECT_EQ(roots.drives.front(), "C:\\");
  EXPECT_EQ(roots.drives[1], "D:\\");
  EXPECT_EQ(roots.drives.back(), "Z:\\");
  EXPECT_EQ(roots.home, "");
  EXPECT_EQ(roots.winePrefix, "");
  EXPECT_EQ(pickerStartDir(roots), "C:\\Program Files (x86)");
}

// Wine prefixes: the Linux search, over links that stand for the drives
// (left out of the Windows run, which searches its drives themselves).
TEST(WinePrefixes, DrivesAfterTheAncestors) {
  TempDir t;
  std::string game = t / "home/World of Warcraft/_forever_";
  mkdirs(game + "/Logs");
  std::string prefix = makePrefix(t / "home/.wine");
  mkdirs(prefix + "/drive_c/World of Warcraft/_forever_/Logs");

  EXPECT_EQ(findWoW({game + "/Interface/AddOns/Tools/valdrake-uploader", t / "home", "", {}}), game);
  EXPECT_EQ(findWoW({game + "/Interface/AddOns/Tools/a/b/c/valdrake-uploader", t / "home", "", {}}),
            prefix + "/dosdevices/c:/World of Warcraft/_forever_");
}

TEST(WinePrefixes, DrivesInLetterOrderThenPathOrder) {
  TempDir t;
  std::string home = mkdirs(t / "home");
  std::string dDrive = mkdirs(t / "disk-d");
  std::string prefix = makePrefix(home + "/.wine", {{'d', dDrive}, {'z', "/"}});
  mkdirs(dDrive + "/World of Warcraft/_forever_/Logs");
  std::string exe = put(t / "bin/uploader");

  EXPECT_EQ(findWoW({exe, home, "", {}}), prefix + "/dosdevices/d:/World of Warcraft/_forever_");
  // Drive c: is searched through all of its paths before d:.
  mkdirs(prefix + "/drive_c/Games/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW({exe, home, "", {}}), prefix + "/dosdevices/c:/Games/World of Warcraft/_forever_");
  // Within a drive the paths keep their order.
  mkdirs(prefix + "/drive_c/Program Files (x86)/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW({exe, home, "", {}}), prefix + "/dosdevices/c:/Program Files (x86)/World of Warcraft/_forever_");
  // Nothing anywhere: an empty answer, with z: -> / searched only at the fixed paths.
  TempDir empty;
  makePrefix(empty / ".wine", {{'z', "/"}});
  EXPECT_EQ(findWoW({"", empty.path(), "", {}}), "");
}

TEST(WinePrefixes, InTheirFixedOrder) {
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
  EXPECT_EQ(winePrefixes({"", home, own, {}}), want);
  // $WINEPREFIX naming ~/.wine counts once.
  want.erase(want.begin());
  EXPECT_EQ(winePrefixes({"", home, wine, {}}), want);

  // The earlier prefix wins even when a later one also holds a game.
  mkdirs(bottle + "/drive_c/World of Warcraft/_forever_/Logs");
  mkdirs(lutrisB + "/drive_c/World of Warcraft/_forever_/Logs");
  EXPECT_EQ(findWoW({"", home, "", {}}), lutrisB + "/dosdevices/c:/World of Warcraft/_forever_");
  (void)pfx;
}

TEST(Picker, HintAndAnswer) {
  EXPECT_EQ(pickerHint(std::string("Válaszd\0 ki", 12)), "Válaszd ki");
  EXPECT_EQ(cleanPick("\xEF\xBB\xBF/games/World of Warcraft\r\n"), "/games/World of Warcraft");
  EXPECT_EQ(cleanPick("\xEF\xBB\xBF" "C:\\J\xC3\xA1t\xC3\xA9kok\\World of Warcraft\r\n"),
            "C:\\J\xC3\xA1t\xC3\xA9kok\\World of Warcraft");
  EXPECT_EQ(cleanPick("  /a b  "), "/a b");
  EXPECT_EQ(cleanPick(""), "");
}

TEST(WinePrefixes, PickerStartsInTheFirstPrefixsProgramFiles) {
  TempDir t;
  std::string home = mkdirs(t / "home");
  EXPECT_EQ(pickerStartDir({"", home, "", {}}), home);
  std::string prefix = makePrefix(home + "/.wine");
  EXPECT_EQ(pickerStartDir({"", home, "", {}}), home);  // no Program Files (x86) yet
  mkdirs(prefix + "/drive_c/Program Files (x86)");
  EXPECT_EQ(pickerStartDir({"", home, "", {}}), prefix + "/drive_c/Program Files (x86)");
}

TEST(WowRunning, NameTests) {
  TempDir t;
  std::string game = mkdirs(t / "World of Warcraft/_forever_");
  put(game + "/Launcher.exe");
  put(game + "/ValdrakeUploader.exe");
  put(game + "/WowUploader.exe");
  put(game + "/readme.txt");
  put(game + "/Gy\xC5\x91z\xC5\x91.exe");  // "Győző.exe"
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
      // Case ignored as the system does: Windows lowers "Ő" too, Linux only A to Z.
      {Names{{"GY\xC5\x90Z\xC5\x90.EXE"}}, kWindows},
      {Names{{"gy\xC5\x91z\xC5\x91.exe"}}, true},
  };
  for (const auto& c : cases) {
    ProcessList list = [&] { return c.running; };
    EXPECT_EQ(wowRunning(game, list), c.want) << (c.running && !c.running->empty() ? c.running->front() : "-");
  }
  // Without a game folder only the name pattern counts.
  EXPECT_FALSE(wowRunning("", [] { return Names{{"Launcher.exe"}}; }));
  EXPECT_TRUE(wowRunning("", [] { return Names{{"Wow.exe"}}; }));
}

TEST(WowRunning, SeesThisProgramByItsExeNameOnWindows) {
  if (!kWindows) GTEST_SKIP() << "a Linux program has no .exe name; the Wine form is the next test";
  TempDir t;
  std::string game = mkdirs(t / "_forever_");
  EXPECT_FALSE(wowRunning(game));
  // This test program, beside the game under its own name in upper case.
  std::string exe = os::exePath();
  std::string name = exe.substr(exe.find_last_of("\\/") + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; });
  put(game + "/" + name);
  EXPECT_TRUE(wowRunning(game)) << name;
}

#ifndef _WIN32  // a POSIX process started under a chosen name; Windows: the test above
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
#endif

}  // namespace
}  // namespace vd
