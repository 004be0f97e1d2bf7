// What the file-system seam promises on every system, against real files in
// a temporary folder: these tests run against the POSIX form in the Linux
// build and against the Win32 form under Wine. Names outside the ANSI code
// page are used throughout, since the UTF-8 <-> UTF-16 crossing is where a
// Windows build most easily mangles a path. What only one system can meet is
// in disk_test.cpp (links, FIFOs, modes) and disk_win32_test.cpp (long paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/disk.h"
#include "core/files.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.h"
#endif

namespace vd {
namespace {

using test::fsPath;
using test::slurp;
using test::spit;
using test::TempDir;
using namespace std::chrono_literals;

#ifdef _WIN32
// The system's own texts (Wine words them differently from Windows).
std::string noFile() { return win::errorText(ERROR_FILE_NOT_FOUND); }
std::string noFolder() { return win::errorText(ERROR_PATH_NOT_FOUND); }
// Windows keeps modification times in 100 ns steps.
constexpr auto kKeptNs = 123456700ns;
#else
std::string noFile() { return "No such file or directory"; }
std::string noFolder() { return noFile(); }
constexpr auto kKeptNs = 123456789ns;
#endif

const std::string kName = "Gy\xC5\x91z\xC5\x91 \xC3\xBCr\xC5\xB1 \xE2\x9C\x93.txt";  // "Győző ürű ✓.txt"

TEST(DiskContract, NamesOutsideTheCodePageRoundTrip) {
  TempDir t;
  std::string dir = t / "m\xC5\xB1hely";  // "műhely"
  auto made = disk::makeDir(dir, 0700);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(*made);
  std::string p = dir + "/" + kName;
  {
    auto f = disk::File::open(p, disk::writeOnly | disk::create | disk::truncate);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->writeAll("tartalom"));
    ASSERT_FALSE(f->close());
  }
  // The system sees the very name, not a code-page guess of it.
  EXPECT_TRUE(std::filesystem::exists(fsPath(dir) / fsPath(kName)));
  EXPECT_EQ(slurp(p), "tartalom");
  auto names = disk::list(dir);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{kName});

  std::string moved = dir + "/\xC5\x90SZ.txt";  // "ŐSZ.txt"
  ASSERT_FALSE(disk::rename(p, moved));
  EXPECT_FALSE(std::filesystem::exists(fsPath(p)));
  EXPECT_EQ(slurp(moved), "tartalom");
  ASSERT_FALSE(disk::remove(moved));
  EXPECT_FALSE(std::filesystem::exists(fsPath(moved)));
}

TEST(DiskContract, FileWritesReadsAndReadsAt) {
  TempDir t;
  std::string p = t / kName;
  {
    auto f = disk::File::open(p, disk::writeOnly | disk::create | disk::truncate, 0640);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->writeAll("hello, world"));
    ASSERT_FALSE(f->sync());
    ASSERT_FALSE(f->close());
  }
  {
    // Appends land at the end even after a seek to the start.
    auto f = disk::File::open(p, disk::writeOnly | disk::append);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->seek(0));
    ASSERT_FALSE(f->writeAll("!"));
  }
  auto f = disk::File::open(p, disk::readOnly | disk::nonBlocking);
  ASSERT_TRUE(f) << f.error().text();
  char buf[32];
  auto n = f->readAt(buf, 5, 7);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "world");
  // The positioned read left the position where it was.
  n = f->read(buf, 5);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "hello");
  ASSERT_FALSE(f->seek(5));
  n = f->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), ", world!");
  n = f->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = f->readAt(buf, sizeof buf, 100);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  auto m = f->meta();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 13);
  EXPECT_EQ(m->kind, FileKind::regular);
  // A truncating open empties it.
  ASSERT_TRUE(disk::File::open(p, disk::writeOnly | disk::truncate));
  EXPECT_EQ(disk::meta(p)->size, 0);
}

TEST(DiskContract, MetaAndTimes) {
  TempDir t;
  spit(t / "f", "12345");
  std::filesystem::create_directory(fsPath(t / "d\xC5\x91"));
  auto file = disk::meta(t / "f");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->kind, FileKind::regular);
  EXPECT_EQ(file->size, 5);
  auto folder = disk::linkMeta(t / "d\xC5\x91");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(folder->kind, FileKind::folder);

  auto when = 1710000000s + kKeptNs;
  ASSERT_FALSE(disk::setTimes(t / "f", when, when));
  auto m = disk::meta(t / "f");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mtime, 1710000000);
  EXPECT_EQ(m->mtimeNsec, kKeptNs.count());
  EXPECT_EQ(m->modified(), when);
}

TEST(DiskContract, FailuresNameTheStepAndThePath) {
  TempDir t;
  struct Case {
    std::string got, want;
  } cases[] = {
      {disk::File::open(t / "none", disk::readOnly).error().text(), "open " + (t / "none") + ": " + noFile()},
      {disk::meta(t / "none").error().text(), "stat " + (t / "none") + ": " + noFile()},
      {disk::setTimes(t / "none", 0ns, 0ns).text(), "utimensat " + (t / "none") + ": " + noFile()},
      {disk::rename(t / "none", t / "other").text(), "rename " + (t / "none") + ": " + noFile()},
      {disk::remove(t / "none").text(), "unlink " + (t / "none") + ": " + noFile()},
      {disk::makeDir(t / "no/such", 0700).error().text(), "mkdir " + (t / "no/such") + ": " + noFolder()},
      {disk::list(t / "none").error().text(), "opendir " + (t / "none") + ": " + noFolder()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  Error e = disk::rename(t / "none", t / "other");
  EXPECT_EQ(disk::reasonOf(e, "rename", t / "none"), noFile());
}

// The system reads a name up to a zero byte: a path holding one must fail,
// never reach the file its first part names.
TEST(DiskContract, AZeroByteInAPathReachesNoOtherFile) {
  TempDir t;
  spit(t / "a", "kept");
  ASSERT_TRUE(disk::makeDir(t / "d", 0700));
  const std::string cut = (t / "a") + std::string("\0.tmp", 5);
  const std::string cutDir = (t / "d") + std::string("\0x", 2);
  struct Case {
    const char* what;
    bool failed;
  } cases[] = {
      {"open", !disk::File::open(cut, disk::writeOnly | disk::truncate)},
      {"open read", !disk::File::open(cut, disk::readOnly)},
      {"meta", !disk::meta(cut)},
      {"linkMeta", !disk::linkMeta(cut)},
      {"list", !disk::list(cutDir)},
      {"realPath", !disk::realPath(cut)},
      {"rename from", static_cast<bool>(disk::rename(cut, t / "b"))},
      {"rename to", static_cast<bool>(disk::rename(t / "a", cut))},
      {"remove", static_cast<bool>(disk::remove(cut))},
      {"removeDir", static_cast<bool>(disk::removeDir(cutDir))},
      {"setTimes", static_cast<bool>(disk::setTimes(cut, 0ns, 0ns))},
      {"makeDir", !disk::makeDir(cutDir, 0700)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.failed) << c.what;
  EXPECT_EQ(slurp(t / "a"), "kept");
  EXPECT_TRUE(std::filesystem::is_directory(fsPath(t / "d")));
  EXPECT_FALSE(std::filesystem::exists(fsPath(t / "b")));
}

TEST(DiskContract, FoldersRenameAndRemove) {
  TempDir t;
  auto made = disk::makeDir(t / "d", 0700);
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  made = disk::makeDir(t / "d", 0700);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made) << "already there";
  made = disk::makeDir(t.path(), 0700);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made) << "already there";
  spit(t / "d/a", "1");
  spit(t / "d/b", "2");
  auto names = disk::list(t / "d");
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));

  // A rename replaces what is at the new name.
  ASSERT_FALSE(disk::rename(t / "d/a", t / "d/b"));
  EXPECT_FALSE(std::filesystem::exists(fsPath(t / "d/a")));
  EXPECT_EQ(slurp(t / "d/b"), "1");

  ASSERT_FALSE(disk::remove(t / "d/b"));
  EXPECT_EQ(disk::remove(t / "d/b").text(), "unlink " + (t / "d/b") + ": " + noFile());
}

}  // namespace
}  // namespace vd
