// Addon packages from the stand-in server's downloads into a game folder.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>

#include "core/errors.h"
#include "tests/update/fixture.h"
#include "update/packages.h"

namespace vd {
namespace {
namespace fs = std::filesystem;
using test::ZipEntry;

// installedPkg gives "" when the .toc file is missing and "?" when the file gives no version. The
// cases show its rules. Only a line that starts with "## Version:" counts, and the first such line
// wins, so case five gives "3". A CRLF ending is trimmed. The value is the first word after the
// colon, even when that word is on the next line, as in case three.
TEST(InstalledPkg, ReadsTheVersionLine) {
  test::TempDir game;
  std::string toc = game / "Interface/AddOns/Valdrake/Valdrake.toc";
  EXPECT_EQ(installedPkg(game.path(), "Valdrake"), "") << "no .toc";
  struct Case {
    const char* toc;
    const char* want;
  } cases[] = {
      {"## Title: V\n## Version: 1.2.3\n", "1.2.3"},
      {"## Version: 1.4\r\n## Title: V\r\n", "1.4"},
      {"## Version:   \n  2.0 beta\n", "2.0"},
      {"## Title: V\n", "?"},
      {"x ## Version: 9\n## Version: 3\n## Version: 4\n", "3"},
      {"## Version:", "?"},
      {"", "?"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same .toc file, so no case sees what the one before it wrote.
    test::put(toc, c.toc);
    EXPECT_EQ(installedPkg(game.path(), "Valdrake"), c.want) << c.toc;
  }
}

class Packages : public ::testing::Test {
 protected:
  // An installed copy whose survival the failing cases check.
  void installOld() {
    // The version here is 0.9 and every package in these tests is 1.0 or later, so oldIntact can
    // tell the old copy from a new one.
    test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 0.9\n");
    test::put(env.addons() + "/Valdrake/mine.txt", "user file");
  }
  bool oldIntact() const {
    // Both checks are needed: a failed install must neither swap in the new .toc nor replace the
    // folder and lose the user's file.
    return installedPkg(env.game.path(), "Valdrake") == "0.9" && fs::exists(env.addons() + "/Valdrake/mine.txt");
  }
  Error install(const std::string& zip, const std::string& name = "Valdrake") {
    // The zip is listed as the "addon" entry at version 1.0. That is the listed version; the
    // version installedPkg reports comes from the .toc inside the zip.
    env.serve("addon", "pkg.zip", zip, "1.0");
    auto c = env.config();
    auto v = fetchVersion(*c);
    // name selects which top-level folder of the package is installed, and it is also the folder
    // name under AddOns.
    return installPkg(*c, v->Addon, name);
  }
  test::UpdateEnv env;
};

// Only entries below "Valdrake/" are installed, keeping their paths below it. Other top-level
// entries are dropped. Any name containing "..", even inside one part such as "a..b.lua", is
// dropped.
TEST_F(Packages, InstallsTheTopFolderOnly) {
  installOld();
  std::string zip = test::makeZip({
      {"README.txt", "top-level readme"},
      {"Valdrake/", ""},
      {"Valdrake/Valdrake.toc", "## Version: 1.0\n"},
      {"Valdrake/media/", ""},
      {"Valdrake/media/icon.tga", "img"},
      {"Valdrake/libs", "", true},
      {"Valdrake/deep/er/file.lua", "x"},
      {"Other/Other.toc", "## Version: 5\n"},
      {"Valdrake/../escape.lua", "climbs out"},
      {"Valdrake/a..b.lua", "dots inside"},
  });
  Error e = install(zip);
  ASSERT_FALSE(e) << e.text();
  std::string dest = env.addons() + "/Valdrake";
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake"), "1.0");
  EXPECT_EQ(test::slurp(dest + "/media/icon.tga"), "img");
  EXPECT_EQ(test::slurp(dest + "/deep/er/file.lua"), "x");
  // The entry given a third field of true ends up as a folder named libs.
  EXPECT_TRUE(fs::is_directory(dest + "/libs"));
  EXPECT_FALSE(fs::exists(dest + "/mine.txt")) << "the package replaces the whole folder";
  EXPECT_FALSE(fs::exists(dest + "/a..b.lua"));
  EXPECT_FALSE(fs::exists(env.addons() + "/escape.lua"));
  EXPECT_FALSE(fs::exists(env.addons() + "/README.txt"));
  EXPECT_FALSE(fs::exists(env.addons() + "/Other"));
  // A successful install leaves no staging or aside folders in AddOns.
  EXPECT_EQ(env.leftovers(), std::vector<std::string>{});
}

// Each case first puts the old copy back. The install must then fail, keep that copy, and leave
// nothing behind. When want is null any error will do, and uiError passes its own text through.
TEST_F(Packages, RefusesBadPackagesAndKeepsTheOldFolder) {
  // big is one byte over the per-file limit, while each chunk is exactly at it, so only their sum
  // can break the total bound.
  std::string big(static_cast<std::size_t>(kMaxPkgFile) + 1, 'a');
  std::string chunk(static_cast<std::size_t>(kMaxPkgFile), 'b');
  std::vector<ZipEntry> tooMuch{{"Valdrake/Valdrake.toc", "## Version: 1\n"}};
  // The loop runs while i * kMaxPkgFile <= kMaxPkgTotal. If the total were three file limits, i
  // would run from 0 to 3, adding four chunks, one limit more than allowed.
  for (int i = 0; i * kMaxPkgFile <= kMaxPkgTotal; ++i) tooMuch.push_back({"Valdrake/f" + std::to_string(i), chunk});
  std::vector<ZipEntry> tooMany{{"Valdrake/Valdrake.toc", "## Version: 1\n"}};
  // Adding kMaxPkgEntries entries to the .toc makes one entry more than the cap.
  for (std::int64_t i = 0; i < kMaxPkgEntries; ++i) tooMany.push_back({"Valdrake/e" + std::to_string(i), ""});
  // An entry whose bytes no longer match its CRC-32.
  std::string damaged = test::makeZip({{"Valdrake/Valdrake.toc", "## Version: 1\n"},
                                       {"Valdrake/data.lua", std::string(5000, 'q') + "MARK", false, true}});
  // The find relies on MARK appearing as-is in the archive bytes. Changing its first letter breaks
  // the checksum while the zip's structure stays readable.
  damaged[damaged.find("MARK")] = 'N';
  struct Case {
    const char* what;
    std::string zip;
    const Error* want;
  } cases[] = {
      {"folder in other case", test::makeZip({{"valdrake/valdrake.toc", "## Version: 1\n"}, {"valdrake/a.lua", "x"}}),
       &errs::badpkg},
      {"no .toc", test::makeZip({{"Valdrake/core.lua", "x"}, {"Valdrake/Other.toc", "## Version: 1\n"}}),
       &errs::badpkg},
      {"only a folder entry", test::makeZip({{"Valdrake/Valdrake.toc/", ""}}), &errs::badpkg},
      {"a file above 20 MiB", test::makeZip({{"Valdrake/Valdrake.toc", "## Version: 1\n"}, {"Valdrake/big", big}}),
       &errs::badpkg},
      {"more than the total bound", test::makeZip(tooMuch), &errs::badpkg},
      {"more entries than the cap", test::makeZip(tooMany), &errs::badpkg},
      {"not a zip", "just some bytes", nullptr},
      {"damaged entry", damaged, nullptr},
  };
  for (const auto& c : cases) {
    installOld();
    Error e = install(c.zip);
    ASSERT_TRUE(e) << c.what;
    if (c.want) {
      EXPECT_TRUE(e.is(*c.want)) << c.what << ": " << e.text();
    }
    // A known code maps to its bare text, so the detail an error carries never reaches the page.
    EXPECT_EQ(uiError(e), c.want ? c.want->text() : e.text()) << c.what;
    EXPECT_TRUE(oldIntact()) << c.what;
    EXPECT_EQ(env.leftovers(), std::vector<std::string>{}) << c.what;
  }
}

// What a kill leaves in addons: a swap stopped between its renames (the old
// copy aside, the staged one complete) and an extraction stopped halfway.
void leaveStoppedInstall(const std::string& addons) {
  // A swap stopped between its renames leaves the old copy aside. One staging folder is complete
  // and one was stopped halfway.
  fs::rename(addons + "/Valdrake", addons + "/Valdrake.vdr-old");
  test::put(addons + "/.vdr-new-111/Valdrake/Valdrake.toc", "## Version: 1.0\n");
  test::put(addons + "/.vdr-new-222/Valdrake/half.lua", "x");
}

TEST_F(Packages, AtStartAStoppedSwapIsPutBackAndStagingRemoved) {
  installOld();
  leaveStoppedInstall(env.addons());
  // recoverPkgs puts the aside copy back under its own name and removes both staging folders.
  recoverPkgs(env.game.path());
  EXPECT_TRUE(oldIntact());
  EXPECT_EQ(env.leftovers(), std::vector<std::string>{});

  // A removal stopped after its rename stays removed.
  fs::rename(env.addons() + "/Valdrake", env.addons() + "/Valdrake.vdr-old");
  // Compared with the case above, only the staging folders are missing here, and the aside copy is
  // then not put back.
  recoverPkgs(env.game.path());
  EXPECT_FALSE(fs::exists(env.addons() + "/Valdrake"));
}

// installPkg clears what a stopped install left before staging its own copy, so the leftovers
// neither block it nor stay behind.
TEST_F(Packages, AnInstallFirstClearsWhatAStoppedOneLeft) {
  installOld();
  leaveStoppedInstall(env.addons());
  Error e = install(test::makeZip({{"Valdrake/Valdrake.toc", "## Version: 1.0\n"}}));
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake"), "1.0");
  EXPECT_EQ(env.leftovers(), std::vector<std::string>{});
}

TEST_F(Packages, InstallsTheGroupFinderUnderItsOwnName) {
  Error e = install(test::package("Valdrake_LFG", "0.3"), "Valdrake_LFG");
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake_LFG"), "0.3");
  // The addon's package does not carry the plugin's folder.
  EXPECT_TRUE(install(test::package("Valdrake_LFG", "0.4"), "Valdrake").is(errs::badpkg));
}

// Without a game folder, installPkg returns nowow before any request, whether or not a version
// item is given. removePkg then returns no error.
TEST_F(Packages, NoGameFolderIsRefusedBeforeAnyRequest) {
  auto c = env.config(false);
  EXPECT_TRUE(installPkg(*c, std::nullopt, "Valdrake").is(errs::nowow));
  EXPECT_TRUE(installPkg(*c, verItem{"1", "/updates/x.zip", std::string(64, 'a')}, "Valdrake").is(errs::nowow));
  EXPECT_EQ(env.server->requests().size(), 0u);
  EXPECT_FALSE(removePkg(*c, "Valdrake_LFG"));
}

// Keeps the installed folder from being moved aside, as a running game can.
#ifdef _WIN32
// The folder held open without sharing its deletion, as a program with a
// file open inside it holds it: no rename can take it.
class Hold {
 public:
  // Opening without FILE_SHARE_DELETE blocks any rename of the folder while the handle stays open.
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all.
  explicit Hold(const std::string& dir) {
    std::wstring w = fs::path(std::u8string(dir.begin(), dir.end())).wstring();
    h_ = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  ~Hold() {
    if (held()) CloseHandle(h_);
  }
  // If the open failed, held is false and the test skips instead of failing.
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};
#else
// Immutable where the test may set that (root), else an undeletable copy
// where the old folder has to go.
class Hold {
 public:
  explicit Hold(const std::string& dir) : dir_(dir) {
    if (::geteuid() == 0) {
      // The command's output is discarded; only its exit status decides whether the folder counts
      // as immutable.
      immutable_ = std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) == 0;
    } else {
      // With no write permission on stuck, its file f cannot be deleted. So the ".vdr-old" name
      // beside the folder cannot be cleared, and the old folder cannot be moved there.
      stuck_ = dir + ".vdr-old/stuck";
      test::put(stuck_ + "/f", "x");
      fs::permissions(stuck_, fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  ~Hold() {
    if (immutable_) (void)std::system(("chattr -i '" + dir_ + "'").c_str());
    if (!stuck_.empty()) {
      // Write permission must come back first, or remove_all cannot delete f.
      fs::permissions(stuck_, fs::perms::owner_all);
      fs::remove_all(dir_ + ".vdr-old");
    }
  }
  bool held() const { return immutable_ || !stuck_.empty(); }

 private:
  std::string dir_, stuck_;
  bool immutable_ = false;
};
#endif

// While the hold lasts, both install and remove fail with locked and the old copy stays. Once the
// hold ends, removal works and leaves nothing.
TEST_F(Packages, AFolderThatCannotMoveIsLocked) {
  installOld();
  std::string dest = env.addons() + "/Valdrake";
  {
    Hold hold(dest);
    if (!hold.held()) GTEST_SKIP() << "cannot hold a folder here";
    Error e = install(test::package("Valdrake", "1.0"));
    ASSERT_TRUE(e.is(errs::locked)) << e.text();
    EXPECT_TRUE(e.text().starts_with("locked: ")) << e.text();
    EXPECT_EQ(uiError(e), "locked");
    EXPECT_TRUE(oldIntact());
    // Only staging names are checked, because the non-root Hold plants its own ".vdr-old" folder
    // in AddOns.
    for (const auto& n : env.leftovers()) EXPECT_FALSE(n.starts_with(".vdr-new-")) << n;

    auto c = env.config();
    Error r = removePkg(*c, "Valdrake");
    EXPECT_TRUE(r.is(errs::locked)) << r.text();
    EXPECT_TRUE(oldIntact());
  }
  auto c = env.config();
  EXPECT_FALSE(removePkg(*c, "Valdrake"));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(env.leftovers(), std::vector<std::string>{});
}

// Each of the ten codes maps to its own text, whether bare or wrapped with detail. Any other error
// passes through with its full text. errs::duplicate, outside the list, also gives its own text
// "duplicate".
TEST(UiError, MapsTheTenCodesAndPassesOthersThrough) {
  for (const Error* code : {&errs::nolfg, &errs::nowow, &errs::nodl, &errs::toobig, &errs::badsum, &errs::locked,
                            &errs::badpkg, &errs::busy, &errs::badver, &errs::badsig}) {
    EXPECT_EQ(uiError(*code), code->text());
    EXPECT_EQ(uiError(Error::wrap(*code, "detail")), code->text());
  }
  EXPECT_EQ(uiError(Error::make("HTTP 503")), "HTTP 503");
  EXPECT_EQ(uiError(errs::duplicate), "duplicate");
}

}  // namespace
}  // namespace vd
