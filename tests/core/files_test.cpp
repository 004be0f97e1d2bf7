#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

TEST(Files, ReplaceFileSwapsTheWholeFile) {
  test::TempDir d;
  const std::string f = d / "a.txt";
  test::spit(f, "old content that is longer");
  ASSERT_FALSE(replaceFile(f, "new"));
  EXPECT_EQ(test::slurp(f), "new");
  EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
}

TEST(Files, FailedRenameLeavesTheTargetAlone) {
  test::TempDir d;
  const std::string target = d / "dir";
  std::filesystem::create_directories(target + "/inside");  // a non-empty folder cannot be renamed over
  Error e = replaceFile(target, "data");
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
  EXPECT_EQ(test::slurp(target + ".tmp"), "data") << "the temporary file stays behind";
}

// Names outside the ANSI code page ("Győző", "ürű") reach the system whole,
// and joined paths carry the system's own separators.
TEST(Files, MakeDirsAndJoinPathKeepNamesWhole) {
  test::TempDir d;
  const std::string deep = joinPath(d.path(), "Gy\xC5\x91z\xC5\x91/\xC3\xBCr\xC5\xB1/BrackwenUploader");
  EXPECT_EQ(deep, d.path() + test::native("/Gy\xC5\x91z\xC5\x91/\xC3\xBCr\xC5\xB1/BrackwenUploader"));
  ASSERT_FALSE(makeDirs(deep));
  EXPECT_TRUE(std::filesystem::is_directory(test::fsPath(d.path()) / u8"Győző" / u8"ürű" / "BrackwenUploader"));
  EXPECT_FALSE(makeDirs(deep + test::native("/")));  // already there, a trailing separator too
  EXPECT_EQ(joinPath(deep + test::native("/"), "x"), deep + test::native("/x"));
}

// The folder and the name of a path, read on the text: the program's own
// folder, a log's name and a package file's folder keep "ő" and "ű" whole.
TEST(Files, ParentPathAndFileNameKeepNamesWhole) {
  struct Case {
    std::string path, parent, name;
  };
  std::vector<Case> cases = {
      {"/home/Gy\xC5\x91z\xC5\x91/WoW/Logs/WoWCombatLog-\xC3\xBCr\xC5\xB1.txt", "/home/Gy\xC5\x91z\xC5\x91/WoW/Logs",
       "WoWCombatLog-\xC3\xBCr\xC5\xB1.txt"},
      {"/a//b", "/a", "b"},
      {"/a/b/", "/a/b", ""},
      {"/a", "/", "a"},
      {"/", "/", ""},
      {"a", "", "a"},
      {"", "", ""},
  };
  if (test::kWindows) {
    cases.push_back({"C:\\Users\\\xC5\x90rs\xC3\xA9g\\ValdrakeUploader.exe", "C:\\Users\\\xC5\x90rs\xC3\xA9g",
                     "ValdrakeUploader.exe"});
    cases.push_back({"C:\\\xC5\x91", "C:\\", "\xC5\x91"});
    cases.push_back({"C:\\", "C:\\", ""});
    cases.push_back({"D:/Games\\x.lua", "D:/Games", "x.lua"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(fileName(c.path), c.name) << c.path;
    // Where std::filesystem reads the text whole, both agree with it.
    if (!test::kWindows) {
      EXPECT_EQ(parentPath(c.path), std::filesystem::path(c.path).parent_path().string()) << c.path;
      EXPECT_EQ(fileName(c.path), std::filesystem::path(c.path).filename().string()) << c.path;
    }
  }
}

// Account and character folders named "Győző" and "ürű" are listed, and a
// package folder so named is removed whole; a link inside is removed, never
// what it points at.
TEST(Files, SubfoldersAndRemoveTreeKeepNamesWhole) {
  test::TempDir d;
  const std::string accounts = test::mkdirs(d / "WTF/Account");
  const std::string gy = test::mkdirs(joinPath(accounts, "Gy\xC5\x91z\xC5\x91"));
  const std::string ur = test::mkdirs(joinPath(accounts, "\xC3\xBCr\xC5\xB1"));
  const std::string a = test::mkdirs(joinPath(accounts, "A"));
  test::put(joinPath(accounts, "SavedVariables.lua"), "a file, not a folder");
  EXPECT_EQ(subfolders(accounts), (std::vector<std::string>{a, gy, ur}));
  EXPECT_TRUE(subfolders(d / "missing").empty());

  const std::string pkg = joinPath(ur, "Valdrake.vdr-old");
  test::put(joinPath(pkg, "\xC5\x91/\xC5\xB1.lua"), "x");
  test::put(joinPath(pkg, "Valdrake.toc"), "## Version: 1");
  const std::string kept = test::put(d / "kept/file.txt", "stays");
  if constexpr (!test::kWindows) std::filesystem::create_symlink(d / "kept", joinPath(pkg, "link"));
  ASSERT_FALSE(removeTree(pkg));
  EXPECT_FALSE(std::filesystem::exists(test::fsPath(pkg)));
  EXPECT_TRUE(std::filesystem::is_directory(test::fsPath(ur)));
  EXPECT_EQ(test::slurp(kept), "stays");
  EXPECT_FALSE(removeTree(pkg)) << "nothing there is no error";
  ASSERT_FALSE(removeTree(accounts));
  EXPECT_FALSE(std::filesystem::exists(test::fsPath(accounts)));
}

TEST(Files, UnwritableTemporaryIsAnError) {
  test::TempDir d;
  Error e = replaceFile(d / "missing/a.txt", "x");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find(d / "missing/a.txt.tmp"), std::string::npos);
}

// Links, FIFOs and permission bits as POSIX has them (the Windows seam has
// its own test).
#ifndef _WIN32
unsigned modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Whatever sits at the temporary name is never written through and never
// lends the new file its mode.
TEST(Files, ReplaceFileNeverWritesThroughTheTemporaryName) {
  struct Case {
    const char* what;
    void (*plant)(const std::string& tmp, const std::string& victim);
  };
  const Case cases[] = {
      {"a link to a file elsewhere", [](const std::string& tmp, const std::string& victim) {
         std::filesystem::create_symlink(victim, tmp);
       }},
      {"a link to nothing", [](const std::string& tmp, const std::string&) {
         std::filesystem::create_symlink("/nonexistent/dir/x", tmp);
       }},
      {"a leftover open to everybody", [](const std::string& tmp, const std::string&) {
         test::spit(tmp, "leftover");
         ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);
       }},
      {"a FIFO", [](const std::string& tmp, const std::string&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0666), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d, outside;
    const std::string target = d / "config.json", victim = outside / "victim";
    test::spit(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
    c.plant(target + ".tmp", victim);
    ASSERT_FALSE(replaceFile(target, "{}", 0600));
    EXPECT_EQ(test::slurp(target), "{}");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_FALSE(entryExists(target + ".tmp"));
    EXPECT_EQ(test::slurp(victim), "precious");
    EXPECT_EQ(modeOf(victim), 0640u);
  }
}

TEST(Files, ReplaceUserFileReplacesTheLinkTargetAndKeepsItsMode) {
  test::TempDir game, synced;
  const std::string target = synced / "Valdrake.lua", link = game / "Valdrake.lua";
  test::spit(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  // A relative link through a linked folder: the final target is what counts.
  std::filesystem::create_symlink(synced.path(), game / "synced");
  std::filesystem::create_symlink("synced/Valdrake.lua", link);
  std::filesystem::create_symlink(game / "elsewhere", synced / "Valdrake.lua.vdr-tmp");  // planted too

  ASSERT_FALSE(replaceUserFile(link, "new", 0644, ".vdr-tmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(std::filesystem::read_symlink(link), "synced/Valdrake.lua");
  EXPECT_EQ(test::slurp(target), "new");
  EXPECT_EQ(modeOf(target), 0604u);
  EXPECT_FALSE(entryExists(synced / "Valdrake.lua.vdr-tmp"));
  EXPECT_FALSE(entryExists(game / "Valdrake.lua.vdr-tmp"));
  EXPECT_FALSE(entryExists(game / "elsewhere"));

  // A plain file keeps its mode too; a new one gets the given mode.
  const std::string plain = game / "plain.lua";
  test::spit(plain, "a");
  ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
  ASSERT_FALSE(replaceUserFile(plain, "b", 0644, ".vdr-tmp"));
  EXPECT_EQ(modeOf(plain), 0600u);

  // A link to nothing or to a device is refused and nothing is created.
  std::filesystem::create_symlink(synced / "gone.lua", game / "dangling.lua");
  Error dangling = replaceUserFile(game / "dangling.lua", "x", 0644, ".vdr-tmp");
  ASSERT_TRUE(dangling);
  EXPECT_EQ(dangling.text(), "realpath " + (game / "dangling.lua") + ": No such file or directory");
  EXPECT_FALSE(entryExists(synced / "gone.lua"));
  std::filesystem::create_symlink("/dev/null", game / "null.lua");
  Error device = replaceUserFile(game / "null.lua", "x", 0644, ".vdr-tmp");
  ASSERT_TRUE(device);
  EXPECT_EQ(device.text(), "write /dev/null: not a regular file");
}

TEST(Files, ReadFileTakesOnlyRegularFilesUpToTheLimit) {
  test::TempDir d;
  test::spit(d / "small", "12345");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", d / "zero");
  {
    // Sparse: the size is there without the disk space.
    test::spit(d / "big", "");
    ASSERT_EQ(::truncate((d / "big").c_str(), (std::int64_t{1} << 30) + 1), 0);
  }
  EXPECT_EQ(*readFile(d / "small", 5), "12345");
  auto over = readFile(d / "small", 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "read " + (d / "small") + ": larger than 4 bytes");
  for (const char* name : {"fifo", "zero"}) {
    auto r = readFile(d / name);  // no limit: the kind alone stops it
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "open " + (d / name) + ": not a regular file");
  }
  auto big = readFile(d / "big", std::int64_t{256} << 20);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "read " + (d / "big") + ": larger than 268435456 bytes");
}
#endif  // links, FIFOs and permission bits: the POSIX forms

}  // namespace
}  // namespace vd
