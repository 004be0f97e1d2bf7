// The copies of Valdrake.lua kept before a write: names, limits, restore.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/files.h"
#include "savedvars/backups.h"
#include "tests/savedvars/helpers.h"

namespace vd {
namespace {

using std::chrono::seconds;
using SysTime = std::chrono::system_clock::time_point;

// A system_clock time from whole seconds plus milliseconds, so backup names can be checked to the
// millisecond.
SysTime at(long long unixSeconds, int ms = 0) { return SysTime(seconds(unixSeconds)) + std::chrono::milliseconds(ms); }

struct Game {
  test::TempDir dir;
  // Creates the account's SavedVariables folder and returns the path of the file inside it, joined
  // with the platform separator.
  std::string file(const std::string& account) const {
    return test::mkdirs(dir / ("WTF/Account/" + account + "/SavedVariables")) + std::string(1, kPathSeparator) +
           "Valdrake.lua";
  }
};

TEST(Backups, AccountNamesBecomeSafeFileNames) {
  struct Case {
    std::string account, encoded;
  } cases[] = {
      {"ACCOUNT1", "ACCOUNT1"},
      {"12345#1", "12345%231"},
      {"a b.c", "a%20b%2Ec"},
      {"..", "%2E%2E"},
      {"x/y\\z", "x%2Fy%5Cz"},
      {"50%", "50%25"},
      {"CON", "%43ON"},
      {"lpt1", "%6Cpt1"},
      {"CONSOLE", "CONSOLE"},
      {std::string("Gy\xc5\x91z\xc5\x91"), "Gy%C5%91z%C5%91"},
      {std::string("\xff\xfe\n", 3), "%FF%FE%0A"},
  };
  // Each case must round-trip. Encoding percent-escapes bytes that are unsafe in a file name with
  // uppercase hex, including non-UTF-8 bytes. It escapes the first letter of a reserved device
  // name such as CON or lpt1, but leaves a longer name like CONSOLE alone.
  for (const auto& c : cases) {
    EXPECT_EQ(encodeAccount(c.account), c.encoded) << c.account;
    EXPECT_EQ(decodeAccount(c.encoded), c.account) << c.encoded;
  }
  // Very long names are cut and told apart by a hash of the whole name.
  std::string a(300, '\xe9'), b = a;
  // a and b differ only in their last byte, far past the cut, so only the hash can tell their
  // encodings apart.
  b.back() = 'x';
  EXPECT_LE(encodeAccount(a).size(), 160u);
  EXPECT_NE(encodeAccount(a), encodeAccount(b));
  // The decoded form of a shortened name ends with an ellipsis.
  EXPECT_TRUE(decodeAccount(encodeAccount(a)).ends_with("…"));
}

TEST(Backups, NamesSortByTime) {
  EXPECT_EQ(backupName(at(1765942249, 7)), "Valdrake.lua.20251217T033049.007Z");
  EXPECT_TRUE(isBackupName("Valdrake.lua.20251217T033049.007Z"));
  // Each of these is rejected: no time, no Z, a non-digit, an extra suffix, and a leading path.
  for (std::string bad : {"Valdrake.lua", "Valdrake.lua.20251217T033049.007", "Valdrake.lua.2025121xT033049.007Z",
                          "Valdrake.lua.20251217T033049.007Z.tmp", "../Valdrake.lua.20251217T033049.007Z"})
    EXPECT_FALSE(isBackupName(bad)) << bad;
}

TEST(Backups, KeepsTenPerAccountNewestFirst) {
  test::TempDir root;
  Game g;
  const std::string sv = g.file("ACC");
  for (int i = 0; i < 12; ++i)
    ASSERT_FALSE(keepBackup(root.path(), sv, "copy " + std::to_string(i), at(1765942249 + i * 60)));
  auto list = listBackups(root.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].folder, "ACC");
  ASSERT_EQ(list[0].copies.size(), 10u);
  EXPECT_EQ(list[0].copies.front().name, backupName(at(1765942249 + 11 * 60)));
  EXPECT_EQ(list[0].copies.front().time, 1765942249 + 11 * 60);
  EXPECT_EQ(list[0].copies.back().name, backupName(at(1765942249 + 2 * 60))) << "the two oldest went";
  // size is in bytes: "copy 11" is 7 bytes.
  EXPECT_EQ(list[0].copies.front().size, 7);
  EXPECT_EQ(test::slurp(root / ("ACC/" + list[0].copies.back().name)), "copy 2");

  // Two copies in the same millisecond both stay.
  ASSERT_FALSE(keepBackup(root.path(), sv, "same", at(1765950000)));
  ASSERT_FALSE(keepBackup(root.path(), sv, "same again", at(1765950000)));
  list = listBackups(root.path());
  EXPECT_EQ(list[0].copies[0].name, backupName(at(1765950000, 1)));
  EXPECT_EQ(list[0].copies[1].name, backupName(at(1765950000)));
}

TEST(Backups, KeepsAtMost64MiBInAllOldestFirst) {
  test::TempDir root;
  Game g;
  // 22 MiB each: two make 44 MiB, under the 64 MiB total, and a third makes 66 MiB, over it.
  const std::string big(std::size_t{22} << 20, 'x');
  ASSERT_FALSE(keepBackup(root.path(), g.file("A"), big, at(1000)));
  ASSERT_FALSE(keepBackup(root.path(), g.file("B"), big, at(2000)));
  ASSERT_FALSE(keepBackup(root.path(), g.file("A"), "small", at(3000)));
  EXPECT_EQ(listBackups(root.path()).size(), 2u) << "44 MiB and 5 bytes: all stay";
  ASSERT_FALSE(keepBackup(root.path(), g.file("B"), big, at(4000)));
  // 66 MiB: the oldest copy (A's first) goes, whatever its account.
  auto list = listBackups(root.path());
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0].copies.size(), 1u);
  // A keeps only its small copy; B keeps both big ones, 44 MiB in all.
  EXPECT_EQ(list[0].copies[0].name, backupName(at(3000)));
  EXPECT_EQ(list[1].copies.size(), 2u);

  // A copy above the whole limit is still kept: no write without a copy.
  const std::string huge(std::size_t{65} << 20, 'y');
  // 65 MiB alone is over the limit, so every other account's copies go, and this one still stays.
  ASSERT_FALSE(keepBackup(root.path(), g.file("C"), huge, at(5000)));
  list = listBackups(root.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].folder, "C");
}

TEST(Backups, OnlyCopiesCountAndNothingElseIsTouched) {
  test::TempDir root;
  Game g;
  test::put(root / "ACC/notes.txt", "mine");
  // isBackupName rejects this name, so it is not listed as a copy and does not count toward the
  // ten.
  test::put(root / "ACC/Valdrake.lua.20251217T033049.007Z.tmp", "left over");
  test::put(root / "loose.txt", "mine");
  for (int i = 0; i < 11; ++i) ASSERT_FALSE(keepBackup(root.path(), g.file("ACC"), "c", at(1765942249 + i)));
  EXPECT_EQ(listBackups(root.path())[0].copies.size(), 10u);
  EXPECT_EQ(test::slurp(root / "ACC/notes.txt"), "mine");
  EXPECT_EQ(test::slurp(root / "loose.txt"), "mine");
}

TEST(Backups, AFailedCopyIsAnError) {
  test::TempDir root;
  Game g;
  test::put(root / "ACC", "a file where the folder belongs");
  // A file where the account folder belongs makes the copy fail. keepBackup returns an error and
  // leaves that file unchanged.
  EXPECT_TRUE(keepBackup(root.path(), g.file("ACC"), "c", at(1000)));
  EXPECT_EQ(test::slurp(root / "ACC"), "a file where the folder belongs");
}

TEST(Backups, RestoreRoundTripKeepsTheCurrentFileFirst) {
  test::TempDir root;
  Game g;
  const std::string sv = g.file("ACC");
  // CRLF line ends and non-UTF-8 bytes check that the restore is exact.
  const std::string old("ValdrakeDB = {\r\n\t[\"x\"] = \"\xff\xfe\",\r\n}\r\n");
  test::put(sv, old);
  ASSERT_FALSE(backupSVFile(root.path(), sv, at(1000)));
  test::put(sv, "ValdrakeDB = {}\n");
  const std::string name = backupName(at(1000));
  // The restore first keeps the current file as a new copy named by the restore time, then writes
  // the old content back.
  ASSERT_FALSE(restoreBackup(root.path(), g.dir.path(), "ACC", name, at(2000)));
  EXPECT_EQ(test::slurp(sv), old) << "byte for byte";
  auto list = listBackups(root.path());
  ASSERT_EQ(list[0].copies.size(), 2u);
  EXPECT_EQ(test::slurp(root / ("ACC/" + backupName(at(2000)))), "ValdrakeDB = {}\n") << "the replaced file was kept";

  // Refusals leave the file as it is.
  for (auto [folder, copy] : std::vector<std::pair<std::string, std::string>>{
           {"ACC", "Valdrake.lua.20991217T033049.007Z"}, {"ACC", "../ACC/" + name}, {"NOPE", name}, {"..", name}})
    EXPECT_TRUE(restoreBackup(root.path(), g.dir.path(), folder, copy, at(3000))) << folder << " " << copy;
  EXPECT_EQ(test::slurp(sv), old);
}

}  // namespace
}  // namespace vd
