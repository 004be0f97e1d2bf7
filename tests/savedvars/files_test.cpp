// Finding the account files, the legacy carry-over, the newest file, and the
// upload copy without the people table.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/files.h"
#include "savedvars/files.h"
#include "tests/savedvars/helpers.h"

namespace vd {
namespace {

using test::put;
using test::slurp;

// The legacy table name also appears inside a string and on a later line, so the carry-over must
// rename only the table at the start of the file.
const std::string kLegacyText =
    "BrackwenStatsDB = {\n\t[\"note\"] = \"BrackwenStatsDB = \",\n}\nBrackwenStatsDB = nil\n";

struct Game {
  test::TempDir dir;
  std::string sv(const std::string& account) const { return dir / ("WTF/Account/" + account + "/SavedVariables"); }
  std::string file(const std::string& account, const std::string& name) const {
    return dir / ("WTF/Account/" + account + "/SavedVariables/" + name);
  }
  // An addon folder in the game folder lets the carry-over happen; without it the legacy file is
  // only listed.
  void addon() const { std::filesystem::create_directories(dir / "Interface/AddOns/Valdrake"); }
};

TEST(SvFiles, CarriesLegacyOverWithAddon) {
  test::DataDir data;
  Game g;
  g.addon();
  const std::string legacy = g.file("ACC", "BrackwenStats.lua");
  const std::string current = g.file("ACC", "Valdrake.lua");
  put(legacy, kLegacyText);
  test::setMtime(legacy, 1710014712, 123456700);  // to the 100 ns that every system keeps
  // A longer stale .tmp must leave no trailing bytes in the result and must be gone afterwards.
  put(current + ".tmp", "left over by an earlier failed attempt, and longer than the new file will be");

  // The first call copies the legacy file to the current name and lists only the current file.
  EXPECT_EQ(svFiles(g.dir.path()), std::vector<std::string>{current});
  EXPECT_EQ(slurp(current), "ValdrakeDB = {\n\t[\"note\"] = \"BrackwenStatsDB = \",\n}\nBrackwenStatsDB = nil\n");
  EXPECT_EQ(slurp(legacy), kLegacyText);
  // The copy keeps the legacy file's modification time to 100 ns.
  EXPECT_EQ(svModTime(current), test::timeOf(1710014712, 123456700));
#ifndef _WIN32  // no access modes there: the folder's access list decides
  struct stat st {};
  ASSERT_EQ(::stat(current.c_str(), &st), 0);
  // Mode 0644 less the process umask, which the lambda reads by setting it and then putting it
  // back.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
#endif
  EXPECT_FALSE(entryExists(current + ".tmp"));
  EXPECT_NE(slurp(data.file("uploader.log")).find("a régi mentés átmásolva: " + legacy + " -> Valdrake.lua"),
            std::string::npos);
  if (test::kWindows) {  // the path as Windows writes it
    EXPECT_NE(slurp(data.file("uploader.log")).find("\\WTF\\Account\\ACC\\SavedVariables\\BrackwenStats.lua -> Valdrake.lua\n"),
              std::string::npos);
  }

  // Once only: a later change to the legacy file is not copied again.
  put(legacy, "BrackwenStatsDB = {}\n", 1710014800);
  // Once the legacy file is newer, it is listed instead, but the current file is not overwritten.
  EXPECT_EQ(svFiles(g.dir.path()), std::vector<std::string>{legacy});
  EXPECT_NE(slurp(current), "ValdrakeDB = {}\n");
}

TEST(SvFiles, NoCarryOverWithoutAddon) {
  test::DataDir data;
  Game g;
  const std::string legacy = g.file("ACC", "BrackwenStats.lua");
  put(legacy, kLegacyText, 1710014712);
  EXPECT_EQ(svFiles(g.dir.path()), std::vector<std::string>{legacy});
  EXPECT_FALSE(entryExists(g.file("ACC", "Valdrake.lua")));
}

TEST(SvFiles, ChoiceBetweenCurrentAndLegacy) {
  struct Case {
    long legacyTime, currentTime;
    bool legacyExists, currentExists;
    const char* want;  // "legacy", "current" or ""
  };
  // Legacy wins only when strictly newer. A tie or an older legacy file gives current, and no file
  // at all gives an empty list.
  for (const Case& c : {Case{200, 100, true, true, "legacy"}, Case{100, 100, true, true, "current"},
                        Case{100, 200, true, true, "current"}, Case{0, 100, false, true, "current"},
                        Case{0, 0, false, false, ""}}) {
    test::DataDir data;
    Game g;
    g.addon();
    std::filesystem::create_directories(g.sv("A"));
    if (c.legacyExists) put(g.file("A", "BrackwenStats.lua"), "BrackwenStatsDB = {}\n", c.legacyTime);
    if (c.currentExists) put(g.file("A", "Valdrake.lua"), "ValdrakeDB = {}\n", c.currentTime);
    std::vector<std::string> want;
    if (std::string(c.want) == "legacy") want = {g.file("A", "BrackwenStats.lua")};
    if (std::string(c.want) == "current") want = {g.file("A", "Valdrake.lua")};
    EXPECT_EQ(svFiles(g.dir.path()), want) << c.legacyTime << " " << c.currentTime;
  }
}

TEST(SvFiles, TwoAccountsAndTies) {
  Game g;
  const std::string a = g.file("Alpha", "Valdrake.lua"), b = g.file("beta", "Valdrake.lua");
  put(a, "ValdrakeDB = {}\n", 1000);
  put(b, "ValdrakeDB = {}\n", 2000);
  std::filesystem::create_directories(g.dir / "WTF/Account/NoSv");           // no SavedVariables folder
  std::filesystem::create_directories(g.sv("Empty"));                        // no file in it
  put(g.dir / "WTF/Account/SavedVariables", "a file, not an account folder");
  // An account folder without SavedVariables, one without a file, and a plain file under Account
  // are all skipped.
  EXPECT_EQ(svFiles(g.dir.path()), (std::vector<std::string>{a, b}));
  EXPECT_EQ(newestSV(g.dir.path()), b);
  test::setMtime(a, 2000, test::kTimeStepNs);  // later by the smallest step every system keeps
  EXPECT_EQ(newestSV(g.dir.path()), a);
  test::setMtime(a, 2000);  // a tie: the account that sorts first
  EXPECT_EQ(newestSV(g.dir.path()), a);
}

TEST(SvFiles, OrderedByAccountName) {
  Game g;
  // "A" before "A-2" by name, though "A-2/..." sorts before "A/..." as a path.
  const std::string a2 = g.file("A-2", "Valdrake.lua"), a = g.file("A", "Valdrake.lua");
  put(a2, "ValdrakeDB = {}\n", 1000);
  put(a, "ValdrakeDB = {}\n", 1000);
  EXPECT_EQ(svFiles(g.dir.path()), (std::vector<std::string>{a, a2}));
  EXPECT_EQ(newestSV(g.dir.path()), a) << "a tie goes to the account whose name sorts first";
}

TEST(SvFiles, NamesOutsideTheCodePage) {
  // A game folder under "Játék ő" and accounts "GYŐZŐ" and "ÜRŰ": the names
  // come back whole and lead to the files.
  test::TempDir t;
  // Non-ASCII UTF-8 in both the game folder and the account names; native turns the separators
  // into the platform's own.
  const std::string wow = t / "J\xC3\xA1t\xC3\xA9k \xC5\x91/_forever_";
  auto file = [&](const std::string& account) { return wow + test::native("/WTF/Account/" + account + "/SavedVariables/Valdrake.lua"); };
  const std::string a = file("GY\xC5\x90Z\xC5\x90"), b = file("\xC3\x9CR\xC5\xB0");
  put(a, "ValdrakeDB = { [\"a\"] = 1 }\n", 1000);
  put(b, "ValdrakeDB = { [\"b\"] = 2 }\n", 2000);
  EXPECT_EQ(svFiles(wow), (std::vector<std::string>{a, b}));
  EXPECT_EQ(newestSV(wow), b);
  // The path that newestSV returns must open and read; on failure the error's text is shown.
  auto text = readSV(newestSV(wow));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "ValdrakeDB = { [\"b\"] = 2 }\n");
}

TEST(SvFiles, NoGameFolder) {
  // An empty or missing game folder gives no files and an empty path rather than failing.
  EXPECT_TRUE(svFiles("").empty());
  EXPECT_EQ(newestSV(""), "");
  test::TempDir empty;
  EXPECT_TRUE(svFiles(empty / "missing").empty());
  EXPECT_EQ(newestSV(empty.path()), "");
}

TEST(SvFiles, ConcurrentCarryOverLeavesOneCompleteFile) {
  test::DataDir data;
  std::string big = "BrackwenStatsDB = {\n";
  // 20000 entries make the file large enough that a racing reader could find it half written.
  for (int i = 0; i < 20000; ++i) big += "\t\"entry " + std::to_string(i) + "\", -- [" + std::to_string(i + 1) + "]\n";
  big += "}\n";
  // substr(18) drops the legacy table name with its " = ", 18 characters, so want is the same body
  // under the current name.
  std::string want = "ValdrakeDB = " + big.substr(18);
  for (int round = 0; round < 10; ++round) {
    Game g;
    g.addon();
    put(g.file("A", "BrackwenStats.lua"), big, 1710014712);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> seen(6);
    // Six threads call svFiles at once on a fresh folder, and each must see only the current file.
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = svFiles(g.dir.path()); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, std::vector<std::string>{g.file("A", "Valdrake.lua")});
    EXPECT_EQ(slurp(g.file("A", "Valdrake.lua")), want);
  }
  // One log line per carried-over folder, however many threads raced.
  std::string log = slurp(data.file("uploader.log"));
  std::size_t lines = 0;
  // Ten rounds with one carry-over each must produce exactly ten log lines.
  for (std::size_t at = 0; (at = log.find("a régi mentés átmásolva", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 10u);
}

struct StripCase {
  const char* name;
  std::string in, out;
  // Shown by name in the test's listing, not as raw bytes.
  friend void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }
};

class StripCases : public ::testing::TestWithParam<StripCase> {};

// stripPrivate removes only the people entry of each top-level table. Every other byte stays as it
// was.
TEST_P(StripCases, RemovesOnlyThePeopleEntry) {
  EXPECT_EQ(stripPrivate(GetParam().in), GetParam().out);
}

const std::string kPeopleLF =
    "ValdrakeDB = {\n\t[\"people\"] = {\n\t\t[\"Anna\"] = {\n\t\t\t[\"note\"] = \"}{\",\n\t\t},\n\t},\n"
    "\t[\"sessions\"] = {\n\t\t{\n\t\t\t[\"startLocal\"] = 5,\n\t\t}, -- [1]\n\t},\n}\n";
// The people line's leading tab stays, followed by the next entry's own tab: the removal starts at
// the key and runs through the separator and its line end.
const std::string kStrippedLF =
    "ValdrakeDB = {\n\t\t[\"sessions\"] = {\n\t\t{\n\t\t\t[\"startLocal\"] = 5,\n\t\t}, -- [1]\n\t},\n}\n";

// Puts \r before each \n, so the same cases are also checked with CRLF line ends.
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// When no separator follows the entry, removal stops before the enclosing table's closing brace,
// which stays. A separator on a later line, after a blank line or a comment, is removed with the
// entry, and a semicolon counts like a comma. A people key inside a string, inside a comment or in
// a nested table is kept. An unterminated string cuts the text at the key.
INSTANTIATE_TEST_SUITE_P(
    Strip, StripCases,
    ::testing::Values(
        StripCase{"MiddleEntry", kPeopleLF, kStrippedLF},
        StripCase{"MiddleEntryCRLF", crlf(kPeopleLF), crlf(kStrippedLF)},
        StripCase{"LastEntryNoComma", "ValdrakeDB = {\n\t[\"a\"] = 1,\n\t[\"people\"] = {\n\t\t[\"x\"] = 1,\n\t}\n}\n",
                  "ValdrakeDB = {\n\t[\"a\"] = 1,\n\t}\n"},
        StripCase{"LastEntryNoCommaCRLF",
                  crlf("ValdrakeDB = {\n\t[\"a\"] = 1,\n\t[\"people\"] = {\n\t\t[\"x\"] = 1,\n\t}\n}\n"),
                  crlf("ValdrakeDB = {\n\t[\"a\"] = 1,\n\t}\n")},
        StripCase{"InLiteralAndComment",
                  "ValdrakeDB = {\n\t[\"n\"] = \"[\\\"people\\\"] = {\",\n\t-- [\"people\"] = {\n\t[\"m\"] = "
                  "\"[\\\"people\\\"]\\\\\",\n}\n",
                  "ValdrakeDB = {\n\t[\"n\"] = \"[\\\"people\\\"] = {\",\n\t-- [\"people\"] = {\n\t[\"m\"] = "
                  "\"[\\\"people\\\"]\\\\\",\n}\n"},
        StripCase{"NestedPeopleKept", "ValdrakeDB = {\n\t[\"g\"] = {\n\t\t[\"people\"] = {},\n\t},\n}\n",
                  "ValdrakeDB = {\n\t[\"g\"] = {\n\t\t[\"people\"] = {},\n\t},\n}\n"},
        StripCase{"EveryTopLevelTable", "A = {\n[\"people\"] = 1,\n}\nB = {\n[\"people\"] = {\"x\"},\n[\"k\"] = 2,\n}\n",
                  "A = {\n}\nB = {\n[\"k\"] = 2,\n}\n"},
        StripCase{"CommaOnTheNextLine", "ValdrakeDB = {\n\t[\"people\"] = {\n\t\t[\"x\"] = 1,\n\t}\n,\t[\"a\"] = 1,\n}\n",
                  "ValdrakeDB = {\n\t\t[\"a\"] = 1,\n}\n"},
        StripCase{"CommaAfterBlankLineAndComment",
                  crlf("ValdrakeDB = {\n\t[\"people\"] = {\n\t}\n\n\t-- note\n\t,\n\t[\"a\"] = 1,\n}\n"),
                  crlf("ValdrakeDB = {\n\t\t[\"a\"] = 1,\n}\n")},
        // Lua's other field separator, on the entry's line or the next.
        StripCase{"SemicolonAfterEntry", "ValdrakeDB = {\n\t[\"people\"] = {\n\t\t[\"x\"] = 1,\n\t};\n\t[\"a\"] = 1;\n}\n",
                  "ValdrakeDB = {\n\t\t[\"a\"] = 1;\n}\n"},
        StripCase{"SemicolonOnTheNextLineCRLF",
                  crlf("ValdrakeDB = {\n\t[\"a\"] = 1,\n\t[\"people\"] = {\n\t\t[\"x\"] = { x1F, },\n\t}\n;}\n"),
                  crlf("ValdrakeDB = {\n\t[\"a\"] = 1,\n\t}\n")},
        StripCase{"NonTableLastKeepsClosingBrace", "ValdrakeDB = {\n\t[\"people\"] = 5\n}\nOther = 1\n",
                  "ValdrakeDB = {\n\t}\nOther = 1\n"},
        StripCase{"NoPeople", "ValdrakeDB = {\n\t[\"a\"] = \"}\",\n}\n", "ValdrakeDB = {\n\t[\"a\"] = \"}\",\n}\n"},
        StripCase{"UnterminatedLiteral", "ValdrakeDB = { [\"people\"] = \"abc", "ValdrakeDB = { "}),
    [](const auto& p) { return std::string(p.param.name); });

// readSV returns a file's stripped text with its CRLF line ends kept, and a false result for a
// missing file.
TEST(ReadSV, StripsTheFileOrFails) {
  test::TempDir d;
  put(d / "Valdrake.lua", crlf(kPeopleLF));
  auto r = readSV(d / "Valdrake.lua");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, crlf(kStrippedLF));
  EXPECT_FALSE(readSV(d / "missing.lua"));
}

}  // namespace
}  // namespace vd
