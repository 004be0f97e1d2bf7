// The Windows file-system seam where it meets what only Windows has: paths
// past MAX_PATH, the long-path form, names a zero byte would cut short. What
// every system's seam does is in disk_contract_test.cpp.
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
using test::spit;
using namespace std::chrono_literals;

const std::string kName = "Gy\xC5\x91z\xC5\x91 \xC3\xBCr\xC5\xB1 \xE2\x9C\x93.txt";  // "Győző ürű ✓.txt"

// A zero byte cannot reach the system whole: refused, not cut short.
TEST(DiskWin32, AZeroByteInANameIsRefused) {
  TempDir t;
  spit(t / "a", "x");
  EXPECT_FALSE(disk::File::open(t / std::string("a\0b", 3), disk::readOnly));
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
