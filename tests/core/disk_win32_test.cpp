// The Windows file-system seam against real files in a temporary folder, with
// names outside the ANSI code page: the UTF-8 <-> UTF-16 crossing is where a
// Windows build most easily mangles a path.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "core/disk.h"
#include "core/files.h"
#include "platform/windows/wide.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

using test::TempDir;
using test::slurp;
using test::spit;
using namespace std::chrono_literals;

// The same name as the system itself spells it, for a look from outside the seam.
std::filesystem::path native(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

const std::string kName = "Gy\xC5\x91z\xC5\x91 \xC3\xBCr\xC5\xB1 \xE2\x9C\x93.txt";  // "Győző ürű ✓.txt"

TEST(DiskWin32, NamesOutsideTheCodePageRoundTrip) {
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
  EXPECT_TRUE(std::filesystem::exists(native(dir) / native(kName)));
  EXPECT_EQ(slurp(p), "tartalom");
  auto names = disk::list(dir);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{kName});

  std::string moved = dir + "/\xC5\x90SZ.txt";  // "ŐSZ.txt"
  ASSERT_FALSE(disk::rename(p, moved));
  EXPECT_FALSE(std::filesystem::exists(native(p)));
  EXPECT_EQ(slurp(moved), "tartalom");
  ASSERT_FALSE(disk::remove(moved));
  EXPECT_FALSE(std::filesystem::exists(native(moved)));
}

TEST(DiskWin32, FileWritesReadsAndReadsAt) {
  TempDir t;
  std::string p = t / kName;
  {
    auto f = disk::File::open(p, disk::writeOnly | disk::create | disk::truncate, 0640);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->writeAll("hello, world"));
    ASSERT_FALSE(f->sync());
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

TEST(DiskWin32, MetaAndTimes) {
  TempDir t;
  spit(t / "f", "12345");
  std::filesystem::create_directory(native(t / "d\xC5\x91"));
  auto file = disk::meta(t / "f");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->kind, FileKind::regular);
  EXPECT_EQ(file->size, 5);
  auto folder = disk::linkMeta(t / "d\xC5\x91");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(folder->kind, FileKind::folder);

  // The system keeps 100 ns steps.
  auto when = 1710000000s + 123456700ns;
  ASSERT_FALSE(disk::setTimes(t / "f", when, when));
  auto m = disk::meta(t / "f");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mtime, 1710000000);
  EXPECT_EQ(m->mtimeNsec, 123456700);
  EXPECT_EQ(m->modified(), when);
}

TEST(DiskWin32, FailuresNameTheStepAndThePath) {
  TempDir t;
  // The reason is the system's own text (Wine words it differently).
  const std::string notFound = ": " + win::errorText(ERROR_FILE_NOT_FOUND);
  const std::string noPath = ": " + win::errorText(ERROR_PATH_NOT_FOUND);
  struct Case {
    std::string got, want;
  } cases[] = {
      {disk::File::open(t / "none", disk::readOnly).error().text(), "open " + (t / "none") + notFound},
      {disk::meta(t / "none").error().text(), "stat " + (t / "none") + notFound},
      {disk::setTimes(t / "none", 0ns, 0ns).text(), "utimensat " + (t / "none") + notFound},
      {disk::rename(t / "none", t / "other").text(), "rename " + (t / "none") + notFound},
      {disk::remove(t / "none").text(), "unlink " + (t / "none") + notFound},
      {disk::makeDir(t / "no/such", 0700).error().text(), "mkdir " + (t / "no/such") + noPath},
      {disk::list(t / "none").error().text(), "opendir " + (t / "none") + noPath},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  Error e = disk::rename(t / "none", t / "other");
  EXPECT_EQ(disk::reasonOf(e, "rename", t / "none"), win::errorText(ERROR_FILE_NOT_FOUND));
  // A zero byte cannot reach the system whole: refused, not cut short.
  spit(t / "a", "x");
  EXPECT_FALSE(disk::File::open(t / std::string("a\0b", 3), disk::readOnly));
  auto again = disk::makeDir(t.path(), 0700);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "already there";
}

// A folder deep enough that its files' paths pass 260 characters: made, filled,
// read, listed, renamed in and emptied through the seam as any other.
TEST(DiskWin32, PathsPastMaxPathWork) {
  TempDir t;
  std::string dir = t.path();
  const std::string part(60, 'x');
  for (int i = 0; dir.size() < 300; ++i) {
    dir += "/" + part + std::to_string(i);
    auto made = disk::makeDir(dir, 0700);
    ASSERT_TRUE(made) << made.error().text();
  }
  std::string p = dir + "/" + kName;
  ASSERT_GT(p.size(), 300u);
  auto write = [](const std::string& path, std::string_view data) -> std::string {
    auto f = disk::File::open(path, disk::writeOnly | disk::create | disk::truncate);
    if (!f) return f.error().text();
    if (Error e = f->writeAll(data)) return e.text();
    if (Error e = f->close()) return e.text();
    return "";
  };
  ASSERT_EQ(write(p, "hosszú út"), "");
  auto read = [](const std::string& path) -> std::string {
    auto f = disk::File::open(path, disk::readOnly | disk::regularOnly);
    if (!f) return f.error().text();
    std::string out(64, '\0');
    auto n = f->read(out.data(), out.size());
    if (!n) return n.error().text();
    out.resize(*n);
    return out;
  };
  EXPECT_EQ(read(p), "hosszú út");
  auto m = disk::meta(p);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->kind, FileKind::regular);
  EXPECT_EQ(m->size, static_cast<std::int64_t>(std::string("hosszú út").size()));
  ASSERT_FALSE(disk::setTimes(p, 1'700'000'000s, 1'700'000'000s));

  std::string moved = dir + "/" + std::string(40, 'y') + ".txt";
  ASSERT_FALSE(disk::rename(p, moved));
  EXPECT_EQ(read(moved), "hosszú út");
  auto names = disk::list(dir);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{std::string(40, 'y') + ".txt"});
  ASSERT_FALSE(disk::remove(moved));
  EXPECT_FALSE(disk::meta(moved));
  // "." and ".." and "/" in a long path mean what they mean in a short one.
  std::string again = dir + "/./../" + fileName(dir) + "/z.txt";
  ASSERT_GT(again.size(), 300u);
  ASSERT_EQ(write(again, "z"), "");
  auto back = disk::list(dir);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, std::vector<std::string>{"z.txt"});
}

// The form a path reaches the system in: long absolute ones made whole and
// marked, anything else as it is.
TEST(DiskWin32, LongPathForm) {
  const std::wstring longPart(250, L'a');
  struct Case {
    std::wstring in, want;
  } cases[] = {
      {L"C:\\short\\name.txt", L"C:\\short\\name.txt"},
      {L"C:\\" + longPart + L"\\b.txt", L"\\\\?\\C:\\" + longPart + L"\\b.txt"},
      {L"c:/" + longPart + L"/./x/../b.txt", L"\\\\?\\c:\\" + longPart + L"\\b.txt"},
      {L"\\\\server\\share\\" + longPart, L"\\\\?\\UNC\\server\\share\\" + longPart},
      {L"\\\\?\\C:\\" + longPart, L"\\\\?\\C:\\" + longPart},
      {L"relative\\" + longPart, L"relative\\" + longPart},
  };
  for (const auto& c : cases) EXPECT_EQ(win::narrow(win::longPathForm(c.in)), win::narrow(c.want));
}

}  // namespace
}  // namespace vd
