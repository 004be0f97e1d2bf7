#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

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
