// Reading and writing the people table in place.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

#include "core/files.h"
#include "savedvars/people.h"
#include "savedvars/reader.h"
#include "tests/savedvars/helpers.h"

namespace vd {
namespace {

// Builds a table from JSON text; table() is dereferenced unchecked, so the text must be a JSON
// object.
SvTable tableOf(const char* json) { return *svFromJson(Json::parse(json)).table(); }

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb"; a CR already before a LF stays, giving
// "\r\r\n".
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The cases show keys written in byte order ("B", "a", "b"), one item per line with the given line
// end and no indentation, 1e21 in full digits, -0.0 as -0, and JSON null as nil.
TEST(LuaValue, Serialises) {
  struct Case {
    const char* json;
    std::string eol, want;
  };
  for (const Case& c : {
           Case{R"({"b":1,"B":2,"a":3})", "\n", "{\n[\"B\"] = 2,\n[\"a\"] = 3,\n[\"b\"] = 1,\n}"},
           Case{R"({"t":"q\"b\\n\nr\rt\t"})", "\n", "{\n[\"t\"] = \"q\\\"b\\\\n\\nr\\rt\t\",\n}"},
           Case{R"({"n":[60, 1.5, 1e21, -0.0, 0.1]})", "\r\n",
                "{\r\n[\"n\"] = {\r\n60,\r\n1.5,\r\n1" + std::string(21, '0') + ",\r\n-0,\r\n0.1,\r\n},\r\n}"},
           Case{R"({"1":true,"e":{},"l":[],"z":null,"f":false})", "\n",
                "{\n[\"1\"] = true,\n[\"e\"] = {\n},\n[\"f\"] = false,\n[\"l\"] = {\n},\n[\"z\"] = nil,\n}"},
       }) {
    std::string out;
    // luaValue appends to out, which starts empty on each pass.
    luaValue(svFromJson(Json::parse(c.json)), c.eol, out);
    EXPECT_EQ(out, c.want) << c.json;
  }
  std::string out;
  // A number that is not finite is written as nil; luaString escapes quote, backslash, LF and CR
  // but leaves the 0x01 byte raw.
  luaValue(SvValue(std::numeric_limits<double>::infinity()), "\n", out);
  EXPECT_EQ(out, "nil");
  EXPECT_EQ(luaString("a\"\\\n\r\x01"), "\"a\\\"\\\\\\n\\r\x01\"");
}

const std::string kHead = "\nValdrakeDB = {\n";
// The old entry holds "}" inside a text and after a comment, so its end can only be found by
// skipping literals and comments.
const std::string kOld = "\t[\"people\"] = {\n\t\t[\"Old\"] = {\n\t\t\t[\"n\"] = \"}\", -- }\n\t\t},\n\t},\n";
const std::string kRest = "\t[\"sessions\"] = {\n\t\t{\n\t\t\t[\"startLocal\"] = 5,\n\t\t}, -- [1]\n\t},\n}\nOther = 1\n";
// The entry as writePeople writes it: no indentation inside, a trailing comma, and the file's own
// line end.
const std::string kNewEntry = "[\"people\"] = {\n[\"Anna\"] = {\n[\"rank\"] = 3,\n},\n},\n";

struct WriteCase {
  const char* name;
  std::string before, after;
  // Shown by name in the test's listing, not as raw bytes.
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteCases : public ::testing::TestWithParam<WriteCase> {};

// The file gets the same time that writePeople is told it was read at; the refusal cases show that
// a time 1 ns off stops the write.
TEST_P(WriteCases, ReplacesOnlyThePeopleEntry) {
  test::TempDir d;
  const std::string path = d / "Valdrake.lua";
  test::put(path, GetParam().before, 1710014712);
  Error e = writePeople(path, tableOf(R"({"Anna":{"rank":3}})"), test::timeOf(1710014712));
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(test::slurp(path), GetParam().after);
  // No ".vdr-tmp" file may be left next to the save after a write.
  EXPECT_FALSE(entryExists(path + ".vdr-tmp"));
  // Reading the save back must give exactly the table written.
  auto back = localPeople(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(svToJson(**back).dump(), R"({"Anna":{"rank":3}})");
}

// Existing keeps the old entry's leading tab. LastWithoutComma gains a comma. Missing puts the
// entry right after the opening line with no tab. The CRLF cases expect CRLF throughout. A people
// key inside a text, a comment or a deeper table does not count, so the entry is added at the top.
INSTANTIATE_TEST_SUITE_P(
    People, WriteCases,
    ::testing::Values(
        WriteCase{"Existing", kHead + kOld + kRest, kHead + "\t" + kNewEntry + kRest},
        WriteCase{"ExistingCRLF", crlf(kHead + kOld + kRest), crlf(kHead + "\t" + kNewEntry + kRest)},
        WriteCase{"LastWithoutComma", kHead + "\t[\"a\"] = 1,\n\t[\"people\"] = {\n\t}\n}\n",
                  kHead + "\t[\"a\"] = 1,\n\t" + kNewEntry + "}\n"},
        WriteCase{"Missing", kHead + kRest, kHead + kNewEntry + kRest},
        WriteCase{"MissingCRLF", crlf(kHead + kRest), crlf(kHead + kNewEntry + kRest)},
        WriteCase{"OnlyInLiteralCommentOrDeeper",
                  "ValdrakeDB = {\n\t[\"s\"] = \"[\\\"people\\\"] = {\",\n\t-- [\"people\"] = {\n\t[\"g\"] = { [\"people\"] = {} },\n}\n",
                  "ValdrakeDB = {\n" + kNewEntry +
                      "\t[\"s\"] = \"[\\\"people\\\"] = {\",\n\t-- [\"people\"] = {\n\t[\"g\"] = { [\"people\"] = {} },\n}\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WritePeople, RefusesAndLeavesTheFileAlone) {
  // 46 nested objects under ValdrakeDB make 47 nested tables in the file, past the reader's depth
  // limit.
  std::string deep = "{\"p\":";
  for (int i = 0; i < 45; ++i) deep += "{\"k\":";
  deep += "1" + std::string(46, '}');
  struct Case {
    const char* name;
    std::string file;
    std::string people;
    long shift;  // nanoseconds added to the file's time after the caller saw it
    std::string error;
  };
  for (const Case& c : {
           // Each refusal must leave the file's bytes and modification time as they were. Three
           // messages share one prefix followed by a reader error, such as the depth error or the
           // error for the stray quote.
           Case{"NoDb", "Other = {\n}\n", "{}", 0, "nincs ValdrakeDB"},
           Case{"Changed", kHead + kOld + kRest, "{}", 1, "a mentés közben megváltozott"},
           Case{"TooDeep", kHead + kOld + kRest, deep, 0, "a módosított mentés hibás: túl mély"},
           Case{"BrokenElsewhere", kHead + kOld + kRest + "X = '", "{}", 0, "a módosított mentés hibás: ismeretlen jel: '\\''"},
           Case{"NotATable", kHead + "\t[\"people\"] = 5,\n" + kRest, "{}", 0, "a people bejegyzés nem tábla"},
           Case{"NotATableLast", kHead + "\t[\"people\"] = \"x\"\n}\nY = { [\"k\"] = {} }\n", "{}", 0,
                "a people bejegyzés nem tábla"},
           Case{"InAnotherGlobal", "Other = {\n\t[\"people\"] = {},\n}\n" + kHead + kRest, "{}", 0,
                "a módosított mentés hibás: a people tábla nem a ValdrakeDB-be került"},
       }) {
    test::TempDir d;
    const std::string path = d / "Valdrake.lua";
    test::put(path, c.file, 1710014712);
    // A negative nanosecond part gives a time before the file's: Changed passes 1710014712 s minus
    // 1 ns.
    Error e = writePeople(path, tableOf(c.people.c_str()), test::timeOf(1710014712, -c.shift));
    EXPECT_EQ(e.text(), c.error) << c.name;
    EXPECT_EQ(test::slurp(path), c.file) << c.name;
    EXPECT_EQ(svModTime(path), test::timeOf(1710014712)) << c.name;
    EXPECT_FALSE(entryExists(path + ".vdr-tmp")) << c.name;
  }
  test::TempDir d;
  // A missing file gives a set Error.
  EXPECT_TRUE(writePeople(d / "missing.lua", {}, {}));
}

// A write-back from the bytes held since the read gives the same file, or
// the same refusal, as one that reads and checks the whole file again,
// including where the held places do not prove the change.
TEST(WritePeople, HeldBytesActAsAFileReadAgain) {
  // Holds lists, an empty list and nested lists and tables, to be written in place of the old
  // entry alongside the plain table.
  const SvTable lists = *svFromJson(Json::parse(R"({"Kira":{"alts":["Ann","Bo"],"none":[],"g":[[1,2],{"k":[true]}]}})")).table();
  const SvTable anna = tableOf(R"({"Anna":{"rank":3}})");
  const std::string files[] = {
      kHead + kOld + kRest,
      crlf(kHead + kOld + kRest),
      kHead + "\t[\"a\"] = 1,\n\t[\"people\"] = {\n\t}\n}\n",
      kHead + kRest,
      crlf(kHead + kRest),
      "ValdrakeDB = {\n\t[\"s\"] = \"[\\\"people\\\"] = {\",\n\t-- [\"people\"] = {\n\t[\"g\"] = { [\"people\"] = {} },\n}\n",
      kHead + "\t[\"people\"] = {\n\t} ,\n" + kRest,          // separator not right after the brace
      kHead + "\t[\"people\"] = {\n\t};\n" + kRest,           // the other separator
      kHead + "\t[\"people\"] = {\n\t} -- c\n\t,\n" + kRest,  // separator after a comment
      kHead + "\t[\"people\"] = {\n\t}\n\t[\"a\"] = 1,\n}\n",  // none, another item next
      kHead + "\tpeople = {\n\t},\n" + kRest,                 // the key as a name
      kHead + "\t[\"people\"] = {},\n\t[\"people\"] = {},\n" + kRest,
      kHead + "\t[ \"people\" ] = {},\n\t[\"people\"] = {},\n" + kRest,
      kHead + kOld + kRest + kHead + kRest,  // the later ValdrakeDB is the one read
      kHead + kRest + kHead + kOld + kRest,
      kHead + kOld + kRest + "ValdrakeDB = 5\n",
      "-- ValdrakeDB = {\n" + kHead + kRest,
      "X = \"ValdrakeDB = {\"\n" + kHead + kOld + kRest,
      "ValdrakeDB = {[\"people\"]={}}",
      "ValdrakeDB = {[\"people\"]={}--c\n}",
      "ValdrakeDB = {[\"people\"]={},}",
      "ValdrakeDB = {}",
      "ValdrakeDB = {\r\n\r\n}",
      "Other = {\n\t[\"people\"] = {},\n}\n" + kHead + kRest,
  };
  // Two people tables per file, so i / 2 names the file in the trace.
  int i = 0;
  for (const std::string& file : files) for (const SvTable* p : {&anna, &lists}) {
    const SvTable& people = *p;
    SCOPED_TRACE("file " + std::to_string(i++ / 2));
    test::TempDir d;
    const std::string path = d / "Valdrake.lua";
    test::put(path, file, 1710014712);
    // The result of a write that reads the file itself is the reference; the file is then put back
    // with the same time before the held write.
    Error again = writePeople(path, people, test::timeOf(1710014712));
    const std::string wrote = test::slurp(path);
    test::put(path, file, 1710014712);
    auto read = readPeople(path);
    ASSERT_TRUE(read) << read.error().text();
    // readPeople keeps the file's bytes unchanged in held.
    EXPECT_EQ(read->held.bytes, file);
    Error held = writePeople(path, people, test::timeOf(1710014712), {}, &read->held);
    EXPECT_EQ(held.text(), again.text());
    EXPECT_EQ(test::slurp(path), wrote);
    // writePeople leaves the held bytes empty afterwards.
    EXPECT_TRUE(read->held.bytes.empty());
  }
}

TEST(WritePeople, TextsRoundTrip) {
  test::TempDir d;
  const std::string path = d / "Valdrake.lua";
  test::put(path, "ValdrakeDB = {\n}\n", 100);
  SvTable people;
  // Key and value hold a quote, a backslash, LF, CR, a tab, a control byte and a UTF-8 letter, all
  // of which must survive writing and reading.
  people.set("q\"b\\\nx\r", SvValue(std::string("v\"\\\n\r\t\x01 \xc3\xa1")));
  people.set("list", SvValue(SvList{SvValue(1.0), SvValue("two"), SvValue()}));
  ASSERT_FALSE(writePeople(path, people, test::timeOf(100)));
  auto back = localPeople(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(*(*back)->get("q\"b\\\nx\r").text(), "v\"\\\n\r\t\x01 \xc3\xa1");
  // The list comes back as a table keyed "1" to "3", with the nil kept as null.
  EXPECT_EQ(svToJson((*back)->get("list")).dump(), R"({"1":1,"2":"two","3":null})");
#ifndef _WIN32  // no access modes there: the folder's access list decides
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // umask(0) returns the current mask, which is then restored; the written file must be 0644 less
  // that mask.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
#endif
}

TEST(LocalPeople, Cases) {
  struct Case {
    const char* name;
    std::string file;
    std::string want;  // JSON of the table, "none", or "error"
  };
  for (const Case& c : {
           // Only ValdrakeDB counts: a people value that is not a table, or one inside
           // BrackwenStatsDB, gives none, while a file that does not parse gives an error.
           Case{"Table", R"(ValdrakeDB = { ["people"] = { ["A"] = 1 } })", R"({"A":1})"},
           Case{"NotTable", R"(ValdrakeDB = { ["people"] = 1 })", "none"},
           Case{"NoPeople", R"(ValdrakeDB = {})", "none"},
           Case{"LegacyIgnored", R"(BrackwenStatsDB = { ["people"] = {} })", "none"},
           Case{"Broken", R"(ValdrakeDB = { ["people"] = {} )", "error"},
       }) {
    test::TempDir d;
    test::put(d / "f.lua", c.file);
    auto r = localPeople(d / "f.lua");
    // An error result, an empty value ("none"), or the table as JSON.
    std::string got = !r ? "error" : !*r ? "none" : svToJson(**r).dump();
    EXPECT_EQ(got, c.want) << c.name;
  }
  test::TempDir d;
  // A missing file is an error, not none.
  EXPECT_FALSE(localPeople(d / "missing.lua"));
}

TEST(PeopleRange, FindsTheFirstLevelTable) {
  struct Case {
    std::string text;
    bool found, notTable;
    std::string range;
  };
  // The range runs from the key to the end of the value. It takes the comma only when it comes
  // right after the value, and then the line end after it too. A value that is not a table, or a
  // text ending after the key, sets notTable. A table that is never closed, or one deeper down,
  // sets neither flag.
  for (const Case& c : {
           Case{"X = { [\"people\"] = { } , y }", true, false, "[\"people\"] = { }"},
           Case{"X = {\n[\"people\"] = {\r\n},\r\n[\"a\"] = 1 }", true, false, "[\"people\"] = {\r\n},\r\n"},
           Case{"X = { [\"people\"] = { \"}\" -- }\n } }", true, false, "[\"people\"] = { \"}\" -- }\n }"},
           Case{"X = { [\"people\"] = 1, [\"a\"] = {} }", false, true, ""},
           Case{"X = { [\"people\"] -- c\n = -- d\n {}, }", true, false, "[\"people\"] -- c\n = -- d\n {},"},
           Case{"X = { [\"people\"]", false, true, ""},
           Case{"X = { [\"people\"] = {", false, false, ""},
           Case{"X = { { [\"people\"] = {} } }", false, false, ""},
       }) {
    PeopleRange r = peopleRange(c.text);
    EXPECT_EQ(r.found, c.found) << c.text;
    EXPECT_EQ(r.notTable, c.notTable) << c.text;
    if (r.found) {
      // start and end are byte offsets into the text, with end exclusive.
      EXPECT_EQ(c.text.substr(r.start, r.end - r.start), c.range) << c.text;
    }
  }
}

}  // namespace
}  // namespace vd
