// Play sessions from the addon's data, and their cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <thread>
#include <tuple>
#include <vector>

#include "savedvars/doc.h"
#include "savedvars/reader.h"
#include "savedvars/sessions.h"
#include "tests/savedvars/helpers.h"

namespace vd {
namespace {

// Every tree gives the same sessions: the owning one, the whole compact doc,
// and the doc that keeps only what the sessions need, as loadSessions reads it.
std::vector<svSession> sessionsFrom(const std::string& lua) {
  // Each source is read three ways: parseSV builds the owning table, parseSVDoc builds the whole
  // compact doc, and parseSVDoc with sessionsShape keeps only what the sessions need. All three
  // must give equal lists, so one expected value checks every reader, and the owning table's list
  // is the one returned.
  SvParse p = parseSV(lua);
  EXPECT_FALSE(p.error) << p.error.text();
  SvDocParse d = parseSVDoc(lua);
  SvDocParse shaped = parseSVDoc(lua, sessionsShape());
  EXPECT_FALSE(shaped.error) << shaped.error.text();
  auto fromDoc = sessionsOf(d.doc.globals());
  auto fromTable = sessionsOf(p.table);
  EXPECT_EQ(fromDoc, fromTable);
  EXPECT_EQ(sessionsOf(shaped.doc.globals()), fromTable);
  return fromTable;
}

// One session table's body inside the addon's layout.
std::vector<svSession> one(const std::string& body) {
  // The wrapper always supplies startLocal = 100, because entries without a positive numeric start
  // are dropped. S() starts every expected session from that same Start, so a case only states
  // what its body changes.
  return sessionsFrom("ValdrakeDB = { [\"sessions\"] = { { [\"startLocal\"] = 100, " + body + " } } }");
}

// name is both the suffix of the generated test name and what PrintTo shows; body is the Lua
// fields that follow startLocal; want is the single session expected.
struct FieldCase {
  const char* name;
  std::string body;
  svSession want;
  // Shown by name in the test's listing, not as raw bytes.
  friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

// Every field except Start keeps its default unless the lambda sets it, so a reader that fills a
// field it should leave alone makes the comparison fail.
svSession S(auto&& fill) {
  svSession s;
  s.Start = 100;
  fill(s);
  return s;
}

class FieldCases : public ::testing::TestWithParam<FieldCase> {};

// one() always gives exactly one session table with a valid start, so anything other than one
// result means the entry was dropped.
TEST_P(FieldCases, Fill) {
  auto got = one(GetParam().body);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], GetParam().want);
}

const char* kZoneA = R"(["zones"] = { { ["instanceType"] = "none", ["instance"] = "Town" },
                                       { ["instanceType"] = "party", ["instance"] = "A" },
                                       { ["instanceType"] = "raid", ["instance"] = "B" } })";

// Runs from instance visits: a revisit of the same id joins the previous run when its enter is at
// most 1800 after the previous leave. For example, 2800 - 1000 = 1800 gives one run and 2801 gives
// two. A predecessor with leave 0 never joins, a different id starts a run, and items that are not
// tables are skipped.
INSTANTIATE_TEST_SUITE_P(
    Sessions, FieldCases,
    ::testing::Values(
        FieldCase{"Plain", "", S([](svSession&) {})},
        FieldCase{"Flags",
                  R"(["stopLocal"] = 200.5, ["stop"] = 0, ["code"] = "XY12", ["shared"] = true, ["skip"] = true, ["training"] = true)",
                  S([](svSession& s) {
                    // stopLocal gives Stop, and a stop field of 0 still sets Stopped, so zero is
                    // not read as absent here.
                    s.Stop = 200.5;
                    s.Stopped = true;
                    s.Code = "XY12";
                    s.Shared = s.Skip = s.Training = true;
                  })},
        FieldCase{"WrongKindsAreMissing",
                  R"(["stopLocal"] = "200", ["stop"] = nil, ["code"] = 5, ["shared"] = 1, ["skip"] = "true", ["zones"] = 3)",
                  S([](svSession&) {})},
        FieldCase{"FirstDungeonOrRaidIsPlaceAndOneRun", kZoneA, S([](svSession& s) {
                    // The "none" zone is passed over and the first party or raid zone names the
                    // place. The later raid "B" does not change it, and with no instance visits a
                    // place alone counts as one run.
                    s.Place = "A";
                    s.Runs = 1;
                  })},
        FieldCase{"OtherZonesOnly", R"(["zones"] = { { ["instanceType"] = "pvp", ["instance"] = "X" }, { ["instanceType"] = "party", ["instance"] = "" } })",
                  S([](svSession&) {})},
        FieldCase{"SameInstanceWithin1800", R"(["instances"] = { { ["id"] = 7, ["enter"] = 0, ["leave"] = 1000 }, { ["id"] = 7, ["enter"] = 2800, ["leave"] = 3000 } })",
                  S([](svSession& s) { s.Runs = 1; })},
        FieldCase{"SameInstanceAfter1801", R"(["instances"] = { { ["id"] = 7, ["enter"] = 0, ["leave"] = 1000 }, { ["id"] = 7, ["enter"] = 2801, ["leave"] = 3000 } })",
                  S([](svSession& s) { s.Runs = 2; })},
        FieldCase{"OpenPredecessorStartsRun", R"(["instances"] = { { ["id"] = 7, ["enter"] = 0, ["leave"] = 0 }, { ["id"] = 7, ["enter"] = 5, ["leave"] = 9 } })",
                  S([](svSession& s) { s.Runs = 2; })},
        FieldCase{"OtherInstanceAndNonTables", R"(["instances"] = { { ["id"] = 7, ["enter"] = 0, ["leave"] = 10 }, "junk", { ["id"] = 8, ["enter"] = 20, ["leave"] = 30 }, { ["id"] = 8, ["enter"] = 40, ["leave"] = 50 } })",
                  S([](svSession& s) { s.Runs = 2; })},
        FieldCase{"VisitsOutrankPlaceForRuns", std::string(kZoneA) + R"(, ["instances"] = { { ["id"] = 1, ["enter"] = 0, ["leave"] = 10 }, { ["id"] = 2, ["enter"] = 20, ["leave"] = 30 } })",
                  S([](svSession& s) {
                    // With visits present, the two distinct ids give two runs and outweigh the
                    // single run a place alone would give; the place is still taken from the
                    // zones.
                    s.Place = "A";
                    s.Runs = 2;
                  })},
        FieldCase{"KillsAreDistinctSuccesses",
                  R"(["encounters"] = { { ["id"] = 1, ["name"] = "Boss", ["success"] = true }, { ["id"] = 1, ["name"] = "Boss", ["success"] = true },
                                        { ["id"] = 2, ["name"] = "Other", ["success"] = false }, { ["id"] = 3, ["name"] = "Third", ["success"] = 1 },
                                        ["x"] = { ["id"] = 1, ["name"] = "Boss2", ["success"] = true } })",
                  S([](svSession& s) { s.Kills = 2; })},
        // Game text is bytes: two kills whose names differ only in bytes
        // that are not UTF-8 stay two, and nothing throws on them.
        FieldCase{"BytesThatAreNotUtf8",
                  "[\"code\"] = \"C\xff\", [\"zones\"] = { { [\"instanceType\"] = \"raid\", [\"instance\"] = \"P\xfe\" } }, "
                  "[\"encounters\"] = { { [\"id\"] = \"\xff\", [\"name\"] = \"B\xff\", [\"success\"] = true }, "
                  "{ [\"id\"] = \"\xff\", [\"name\"] = \"B\xfe\", [\"success\"] = true }, "
                  "{ [\"id\"] = \"\xff\", [\"name\"] = \"B\xff\", [\"success\"] = true } }",
                  S([](svSession& s) {
                    // Strings are kept as raw bytes, so the code and place compare byte for byte
                    // with what the file held.
                    s.Code = "C\xff";
                    s.Place = "P\xfe";
                    s.Runs = 1;
                    // The three successes share the id "\xff" but have the names "B\xff", "B\xfe"
                    // and "B\xff". That is two distinct id and name pairs, so 2 kills.
                    s.Kills = 2;
                  })},
        // Kills are told apart by value: 613 and 613.0 are one boss, -0 and
        // 0 two, a number and the same digits as text two.
        FieldCase{"KillIdentityByValue",
                  R"(["encounters"] = { { ["id"] = 613, ["name"] = "B", ["success"] = true }, { ["id"] = 613.0, ["name"] = "B", ["success"] = true },
                                        { ["id"] = 6.13e2, ["name"] = "B", ["success"] = true }, { ["id"] = "613", ["name"] = "B", ["success"] = true },
                                        { ["id"] = 0, ["name"] = "B", ["success"] = true }, { ["id"] = -0, ["name"] = "B", ["success"] = true },
                                        { ["id"] = 0.1, ["name"] = "B", ["success"] = true }, { ["id"] = 0.10000000000000001, ["name"] = "B", ["success"] = true } })",
                  S([](svSession& s) { s.Kills = 5; })},
        FieldCase{"WrongKindsEverywhere",
                  R"(["zones"] = { "x", 5, { ["instanceType"] = 1, ["instance"] = {} } }, ["instances"] = { { ["id"] = "7", ["enter"] = true } },
                     ["encounters"] = { 1, { ["id"] = {}, ["name"] = { 1 }, ["success"] = true }, { ["id"] = {}, ["name"] = { 1 }, ["success"] = true } })",
                  S([](svSession& s) {
                    // A visit table whose id and enter have the wrong kinds still counts as one
                    // run. The two successful encounters with table ids and names count as one
                    // kill, and the bare number in the list counts as none.
                    s.Runs = 1;
                    s.Kills = 1;
                  })}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Sessions, WhichEntriesCountAndOrder) {
  // Start 0, a missing start, a string start and the bare string are dropped. The entry under the
  // key "k" is kept, so keyed entries count as well as list items.
  auto got = sessionsFrom(R"(ValdrakeDB = { ["sessions"] = {
      { ["startLocal"] = 300 }, { ["startLocal"] = 0 }, { ["stopLocal"] = 5 }, "text",
      ["k"] = { ["startLocal"] = 100 }, { ["startLocal"] = "200" }, { ["startLocal"] = 200 } } })");
  // The list is sorted by start, so the file order 300, 100, 200 comes out as 100, 200, 300.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Start, 100);
  EXPECT_EQ(got[1].Start, 200);
  EXPECT_EQ(got[2].Start, 300);
}

// Sessions out of order in several cycles, with ties: sorted by start, stop
// and code, and sessions alike in all three keep the file's order.
TEST(Sessions, OrderAcrossCyclesKeepsTiesInFileOrder) {
  // The three sort keys of one session; two pairs of rows are equal in all three and differ only
  // in where they stand in the file.
  struct Row {
    int start, stop;
    const char* code;
  };
  // Sorted, the two (1, 0, "a") rows from positions 3 and 8 come first in that order. (3, 1, "z")
  // comes before (3, 2, "b") because stop outranks code.
  const std::vector<Row> rows = {{5, 0, "e"}, {3, 2, "b"}, {3, 1, "z"}, {1, 0, "a"}, {4, 0, "d"},
                                 {3, 1, "c"}, {2, 0, "x"}, {3, 1, "c"}, {1, 0, "a"}, {6, 0, "f"}};
  std::string body;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Session i gets i instance tables with distinct ids and no times, so each is its own run and
    // Runs equals i. Lua allows the trailing commas this loop leaves.
    body += "{ [\"startLocal\"] = " + std::to_string(rows[i].start) + ", [\"stopLocal\"] = " +
            std::to_string(rows[i].stop) + ", [\"code\"] = \"" + rows[i].code + "\", [\"instances\"] = { ";
    // The item's place in the file shows as its number of runs.
    for (std::size_t r = 0; r < i; ++r) body += "{ [\"id\"] = " + std::to_string(r) + " }, ";
    body += "} }, ";
  }
  auto got = sessionsFrom("ValdrakeDB = { [\"sessions\"] = { " + body + "} }");
  // The expected order is the indices stable-sorted by the (start, stop, code) tuple, so rows
  // equal in all three keep their file order.
  std::vector<std::size_t> want(rows.size());
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
  std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
    return std::tuple(rows[a].start, rows[a].stop, std::string_view(rows[a].code)) <
           std::tuple(rows[b].start, rows[b].stop, std::string_view(rows[b].code));
  });
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Start, rows[want[i]].start);
    EXPECT_EQ(got[i].Stop, rows[want[i]].stop);
    EXPECT_EQ(got[i].Code, rows[want[i]].code);
    // Runs tells apart rows that are equal in every sort key, which proves which of the duplicates
    // landed in which slot.
    EXPECT_EQ(got[i].Runs, static_cast<int>(want[i]));
  }
}

// The older global is read when the current one is missing or not a table. A current table without
// usable sessions, even an empty one, hides the older global. A non-table sessions value and an
// empty source both give nothing.
TEST(Sessions, LegacyGlobalWhenCurrentIsNoTable) {
  const std::string legacy = R"(BrackwenStatsDB = { ["sessions"] = { { ["startLocal"] = 7 } } })";
  EXPECT_EQ(sessionsFrom("ValdrakeDB = 5 " + legacy).size(), 1u);
  EXPECT_EQ(sessionsFrom(legacy).size(), 1u);
  EXPECT_TRUE(sessionsFrom(R"(ValdrakeDB = {} )" + legacy).empty());
  EXPECT_TRUE(sessionsFrom(R"(ValdrakeDB = { ["sessions"] = 4 })").empty());
  EXPECT_TRUE(sessionsFrom("").empty());
}

// A file cut anywhere fails where the whole parse fails, with the same
// message, and keeps the same sessions before the failure: the items the
// shape drops are read by the same rules. The text has what the shape
// drops in every form: escapes, number, boolean and table keys, comments,
// a second global, items nested deeper than the sessions' own.
TEST(Sessions, ShapedParseFailsAndReadsLikeTheWhole) {
  // The tab-indented layout with a leading comment has escaped quotes, backslashes, "\65" and "\n"
  // escapes, and numbers in hex, exponent and bare-dot forms. It also has boolean and table keys,
  // nesting three tables deep, a ";" separator, bare-name keys and a second global.
  const std::string text =
      "-- written by the game\nValdrakeDB = {\n"
      "\t[\"people\"] = { [\"A-R\"] = { [\"note\"] = \"say \\\"hi\\\" \\\\ \\65\\n\", [1] = true } },\n"
      "\t[\"sessions\"] = {\n"
      "\t\t{ [\"startLocal\"] = 100, [\"stopLocal\"] = 200.5, [\"stop\"] = true, [\"code\"] = \"R\\\"1\",\n"
      "\t\t  [\"zones\"] = { { [\"instanceType\"] = \"raid\", [\"instance\"] = \"Molten \\\"Core\\\"\" }, -- [1]\n"
      "\t\t  },\n"
      "\t\t  [\"events\"] = { \"pull \\n 1\", 2.5e3, -7, 1., -.5, 0x1F, 1e+5, 7.25, 12345678901234567, { { { \"deep\" } } }, [true] = 1, [{1}] = 2, [3] = \"x\" },\n"
      "\t\t  [\"encounters\"] = { { [\"id\"] = 1, [\"name\"] = \"B\\tX\", [\"success\"] = true } },\n"
      "\t\t  [\"instances\"] = { { [\"id\"] = 5, [\"enter\"] = 10, [\"leave\"] = 20 } }; skip = false },\n"
      "\t\t{ [\"startLocal\"] = 50, training = true, [\"code\"] = \"\\\\\" }, -- [2]\n"
      "\t},\n"
      "\t[\"version\"] = \"2.4.1\",\n}\n"
      "Other = { [\"sessions\"] = { { [\"startLocal\"] = 9 } }, nil, \"a\\\"b\" }\n";
  // The whole text must parse, so any error seen below comes only from where the text is cut.
  ASSERT_FALSE(parseSVDoc(text).error);
  // Every prefix length from 0 to the full size is tried, so both the empty text and the complete
  // one are compared as well.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string_view part(text.data(), cut);
    SvDocParse whole = parseSVDoc(part);
    SvDocParse shaped = parseSVDoc(part, sessionsShape());
    ASSERT_EQ(shaped.error.text(), whole.error.text()) << "cut at " << cut;
    ASSERT_EQ(sessionsOf(shaped.doc.globals()), sessionsOf(whole.doc.globals())) << "cut at " << cut;
  }
  // The second global also has a sessions table but is not the one read, so only the current
  // global's two sessions, with starts 100 and 50, are counted.
  EXPECT_EQ(sessionsFrom(text).size(), 2u);
  // The depth limit holds in what is dropped too.
  const std::string deep = R"(ValdrakeDB = { ["sessions"] = { { ["startLocal"] = 1, ["events"] = )" +
                           std::string(45, '{') + std::string(45, '}') + " } } }";
  EXPECT_EQ(parseSVDoc(deep).error.text(), "túl mély");
  EXPECT_EQ(parseSVDoc(deep, sessionsShape()).error.text(), "túl mély");
}

TEST(LoadSessions, CachesByPathAndTime) {
  test::DataDir data;
  test::TempDir d;
  const std::string path = d / "Valdrake.lua";
  // test::put writes the content and sets the file's modification time from 1000, which
  // timeOf(1000) below is checked against.
  test::put(path, R"(ValdrakeDB = { ["sessions"] = { { ["startLocal"] = 1 } } })", 1000);

  // The second load returns the very same shared list, which shows it came from the cache and was
  // not parsed again.
  SvLoaded a = loadSessions(path);
  SvLoaded b = loadSessions(path);
  ASSERT_EQ(a.sessions->size(), 1u);
  EXPECT_EQ(a.mod, test::timeOf(1000));
  EXPECT_EQ(a.sessions.get(), b.sessions.get()) << "an unchanged file is served from the cache";

  // Same time, new content: still the cache, it looks only at the metadata.
  test::put(path, R"(ValdrakeDB = { ["sessions"] = { { ["startLocal"] = 1 }, { ["startLocal"] = 2 } } })", 1000);
  // The content changed but the time did not, so the cache is keyed on path and modification time
  // only and returns the old list.
  EXPECT_EQ(loadSessions(path).sessions.get(), a.sessions.get());

  // A new time, by the smallest step every system keeps: parsed again.
  test::setMtime(path, 1000, test::kTimeStepNs);
  // The time moved by test::kTimeStepNs, so the file is parsed again into a new list; the list
  // handed out earlier is not changed in place.
  SvLoaded c = loadSessions(path);
  EXPECT_NE(c.sessions.get(), a.sessions.get());
  EXPECT_EQ(c.sessions->size(), 2u);
  EXPECT_EQ(a.sessions->size(), 1u) << "a list handed out earlier stays as it was";

  // Another file replaces the entry.
  const std::string other = d / "Other.lua";
  // The cache holds one entry: loading another path evicts the first, so reloading the first gives
  // a new list even though its time is unchanged.
  test::put(other, "ValdrakeDB = {}", 1000);
  EXPECT_TRUE(loadSessions(other).sessions->empty());
  EXPECT_NE(loadSessions(path).sessions.get(), c.sessions.get());
}

TEST(LoadSessions, MissingBrokenAndConcurrent) {
  test::DataDir data;
  test::TempDir d;
  // An empty path still gives a non-null, empty list, so callers can dereference sessions without
  // a check; mod stays unset.
  SvLoaded none = loadSessions("");
  EXPECT_TRUE(none.sessions->empty());
  EXPECT_FALSE(none.mod);
  // A missing file and a directory both leave mod unset as well.
  EXPECT_FALSE(loadSessions(d / "missing.lua").mod);
  EXPECT_FALSE(loadSessions(d.path()).mod) << "a folder is no file";

  const std::string path = d / "BrackwenStats.lua";
  // The outer table never closes, so no global is assigned and no sessions survive; the parse
  // error goes to uploader.log in the data folder.
  test::put(path, R"(BrackwenStatsDB = { ["sessions"] = { { ["startLocal"] = 1 }, { ["startLocal"] = 2 )", 2000);
  SvLoaded partial = loadSessions(path);
  EXPECT_EQ(partial.sessions->size(), 0u) << "the table never closed, so no global was assigned";
  EXPECT_NE(test::slurp(data.file("uploader.log")).find("Valdrake.lua olvasása: lezáratlan tábla"), std::string::npos);

  // The global closes before the unterminated string, so the parse fails after it and the globals
  // read so far are still used.
  test::put(path, R"(BrackwenStatsDB = { ["sessions"] = { { ["startLocal"] = 1 } } } X = ')", 2001);
  EXPECT_EQ(loadSessions(path).sessions->size(), 1u) << "globals before the fault are used";

  // A new time forces a miss, so all eight threads below race to load the same changed file at
  // once.
  test::setMtime(path, 2002);
  std::vector<std::thread> threads;
  std::vector<SvLoaded> got(8);
  // Each thread writes only its own slot i of got, and every thread must end up with the same list
  // pointer.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = loadSessions(path); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g.sessions.get(), got[0].sessions.get());
}

}  // namespace
}  // namespace vd
