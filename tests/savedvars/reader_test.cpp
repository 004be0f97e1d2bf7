// The reader on the Lua subset the game writes, its errors and its limits.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "savedvars/doc.h"
#include "savedvars/reader.h"

namespace vd {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::string json;  // the top-level table as compact JSON
  std::string error;  // "" for none
  // Shown by name in the test's listing, not as raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ParseCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCases, GivesTableAndError) {
  const Case& c = GetParam();
  SvParse r = parseSV(c.text);
  EXPECT_EQ(svToJson(r.table).dump(), c.json);
  EXPECT_EQ(r.error ? r.error.text() : "", c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ParseCases,
    ::testing::Values(
        Case{"Empty", "", "{}", ""},
        Case{"BlankAndComments", " \t\r\n-- a\n--[[ b\n-- tail", "{}", ""},
        Case{"EmptyTable", "X = {}", R"({"X":{}})", ""},
        Case{"NilIsPresent", "X = nil", R"({"X":null})", ""},
        Case{"PositionalOverwritesBracketed", R"(X = { [1] = "a", "b" })", R"({"X":{"1":"b"}})", ""},
        Case{"BracketedOverwritesPositional", R"(X = { "b", [1] = "a" })", R"({"X":{"1":"a"}})", ""},
        Case{"NumberKeyAsText", R"(X = { [2.0] = true, ["3"] = 1, [2.5] = 2 })", R"({"X":{"2":true,"2.5":2,"3":1}})", ""},
        Case{"BigNegZeroAndBoolKeys", "X = { [1e21] = 1, [-0.0] = 2, [true] = 3, [false] = 4 }",
             R"({"X":{"-0":2,"1000000000000000000000":1,"false":4,"true":3}})", ""},
        Case{"NullAndTableKeysDropped", "X = { [nil] = 1, [{}] = 2, a = 3 }", R"({"X":{"a":3}})", ""},
        Case{"HexIsZero", "X = 0x10", R"({"X":0})", ""},
        Case{"LoneMinusIsZero", "X = -", R"({"X":0})", ""},
        Case{"TwoDotsIsZero", "X = 1.2.3", R"({"X":0})", ""},
        Case{"OutOfRangeIsZero", "X = 1e400", R"({"X":0})", ""},
        Case{"Numbers", "A = -2.5e1 B = 007 C = 1.5 D = 1E+2", R"({"A":-25,"B":7,"C":1.5,"D":100})", ""},
        Case{"LeadingDot", "A = 1 X = .5", R"({"A":1})", "ismeretlen jel: '.'"},
        Case{"SingleQuote", "X = 'a'", "{}", R"(ismeretlen jel: '\'')"},
        Case{"NonPrintingByte", std::string("X = \x01", 5), "{}", R"(ismeretlen jel: '\x01')"},
        Case{"Escapes", R"(X = "a\nb\tc\rd\65\0651\300\\\"\q")", R"({"X":"a\nb\tc\rdAA1,\\\"q"})", ""},
        // Number forms a faster reader could take another way: long digit
        // runs, fractions that do not end in binary, signs, exponents, ends.
        Case{"NumberForms",
             "A = 1700000000.143 B = 0.1 C = -0 D = 9007199254740993 E = 123456789012345678901234567890 "
             "F = 0.30000000000000004 G = -.5 H = 1. I = 1e J = 5e-324 K = 1e-400 L = 00.1000 M = 1-2 "
             "N = 4.35 O = 123456789012345.6 P = 1234567890123456.7 Q = -1e2 R = 0.000001 S = 3--x\n T = 1e+ "
             "U = 12345678901.2345 V = -0.123456789012345 W = 999999999999999 X = 0.0000000000000000000001",
             R"({"A":1700000000.143,"B":0.1,"C":-0.0,"D":9.007199254740992e+15,"E":1.2345678901234568e+29,)"
             R"("F":0.30000000000000004,"G":-0.5,"H":1,"I":0,"J":5e-324,"K":0,"L":0.1,"M":0,"N":4.35,)"
             R"("O":123456789012345.6,"P":1.2345678901234567e+15,"Q":-100,"R":1e-06,"S":0,"T":0,"U":12345678901.2345,)"
             R"("V":-0.123456789012345,"W":999999999999999,"X":1e-22})",
             ""},
        Case{"NumberKeyForms", R"(X = { [0.1] = 1, [1700000000.143] = 2, [-0] = 3, [1e2] = 4, [0] = 5 })",
             R"({"X":{"-0":3,"0":5,"0.1":1,"100":4,"1700000000.143":2}})", ""},
        Case{"EscapedKeys", R"(X = { ["a\"b"] = 1, ["a\98"] = 2, ["\\"] = 3, ["ab"] = 4 })",
             R"({"X":{"\\":3,"a\"b":1,"ab":4}})", ""},
        Case{"EscapeForms", R"(X = "\0655\0\1x\\n\z\
y")", R"({"X":"A5\u0000\u0001x\\nz\ny"})", ""},
        Case{"LongSequenceOrder", "X = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, [10] = \"t\", 12 }",
             R"({"X":{"1":1,"10":"t","11":11,"12":12,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9}})", ""},
        Case{"LiteralOverTwoLines", "X = \"a\nb\"", R"({"X":"a\nb"})", ""},
        Case{"EscapeAtEnd", "X = \"ab\\", "{}", "lezáratlan szöveg"},
        Case{"UnterminatedText", "A = 1\nX = \"abc", R"({"A":1})", "lezáratlan szöveg"},
        Case{"NoSeparators", "X = { 1 2 3 }", R"({"X":{"1":1,"2":2,"3":3}})", ""},
        Case{"SemicolonsAndTrailing", "X = { 1; 2, }", R"({"X":{"1":1,"2":2}})", ""},
        Case{"LoneSemicolon", "X = { ; }", "{}", "ismeretlen jel: ';'"},
        Case{"TwoOnOneLine", "A = 1 B = 2", R"({"A":1,"B":2})", ""},
        Case{"LaterGlobalWins", "A = 1 A = 2", R"({"A":2})", ""},
        Case{"Local", "local A = 1", "{}", "hiányzó ="},
        Case{"UnterminatedTable", "A = 1\nX = { 1, 2", R"({"A":1})", "lezáratlan tábla"},
        Case{"MissingBracket", "X = { [1 = 2 }", "{}", "hiányzó ]"},
        Case{"MissingEqualsAfterKey", "X = { [1] 2 }", "{}", "hiányzó ="},
        Case{"EndsBeforeValue", "X = -- nothing\n", "{}", "váratlan vége"},
        Case{"StatementWithoutName", "= 1", "{}", "hibás sor"},
        Case{"NameMayStartWithDigit", "9X = 1", R"({"9X":1})", ""},
        Case{"BareWords", "X = { x, y = 1, true, false, nil }",
             R"({"X":{"1":null,"2":true,"3":false,"4":null,"y":1}})", ""},
        Case{"CommentsEverywhere", "X -- a\n= -- b\n{ -- c\n a -- d\n = -- e\n 5 -- f\n, -- [1]\n} -- g",
             R"({"X":{"a":5}})", ""},
        Case{"GameStyle",
             "\r\nValdrakeDB = {\r\n\t[\"sessions\"] = {\r\n\t\t{\r\n\t\t\t[\"startLocal\"] = 1710014712,\r\n"
             "\t\t}, -- [1]\r\n\t\t\"x\", -- [2]\r\n\t},\r\n}\r\n",
             R"({"ValdrakeDB":{"sessions":{"1":{"startLocal":1710014712},"2":"x"}}})", ""}),
    [](const auto& p) { return std::string(p.param.name); });

std::string nested(int levels, const std::string& inner) {
  return "X = " + std::string(static_cast<std::size_t>(levels), '{') + inner +
         std::string(static_cast<std::size_t>(levels), '}');
}

// Game text is bytes: what is not UTF-8 stays as it is, in keys too; items
// come in ascending byte order of their keys ("10" before "2").
TEST(Reader, KeepsBytesAndKeyOrder) {
  SvParse r = parseSV("X = { [\"k\xff\"] = \"\xc3\x28\xfe\", [\"\xe9\\n\"] = 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
                      "[\"\x80\"] = \"\\255\\128\" }");
  ASSERT_FALSE(r.error);
  std::string seen;
  for (const auto& e : *r.table.get("X").table()) {
    seen += std::string(e.key) + "=";
    if (const auto* s = e.value.text()) seen += std::string(*s);
    if (const double* d = e.value.number()) seen += svNumberText(*d);
    seen += ";";
  }
  EXPECT_EQ(seen, "1=1;10=10;2=2;3=3;4=4;5=5;6=6;7=7;8=8;9=9;k\xff=\xc3(\xfe;\x80=\xff\x80;\xe9\n=1;");
}

// A sequence's items come in byte order of "1" .. "n" whatever its size.
TEST(Reader, SequenceKeyOrderAtEverySize) {
  for (std::size_t n : {1u, 9u, 10u, 11u, 19u, 20u, 99u, 100u, 101u, 999u, 1000u, 1001u, 12345u, 65536u, 65537u}) {
    std::string text = "X = {";
    std::vector<std::string> want;
    for (std::size_t i = 1; i <= n; ++i) {
      text += std::to_string(i) + ",";
      want.push_back(std::to_string(i));
    }
    std::sort(want.begin(), want.end());
    SvParse r = parseSV(text + "}");
    ASSERT_FALSE(r.error);
    std::vector<std::string> keys;
    bool valuesMatch = true;
    for (const auto& e : *r.table.get("X").table()) {
      keys.emplace_back(e.key);
      const double* d = e.value.number();
      valuesMatch = valuesMatch && d && svNumberText(*d) == e.key;
    }
    EXPECT_EQ(keys, want) << n;
    EXPECT_TRUE(valuesMatch) << n;
  }
}

// Texts are read a word at a time: every length around a word's size, with
// a quote or backslash at every place, kept and dropped alike, and a text
// that runs to the end of the file at every length.
TEST(Reader, TextsOfEveryLengthAndEscapePlace) {
  for (std::size_t len = 0; len <= 20; ++len) {
    for (std::size_t at = 0; at <= len; ++at) {  // at == len: no escape
      std::string body(len, 'a'), want(len, 'a');
      for (std::size_t i = 0; i < len; ++i) body[i] = want[i] = static_cast<char>('a' + i);
      if (at < len) {
        body.replace(at, 1, "\\\"");
        want[at] = '"';
      }
      const std::string text = "X = { [\"" + body + "\"] = \"" + body + "\" }";
      SvParse r = parseSV(text);
      ASSERT_FALSE(r.error) << text;
      static constexpr SvShape kNothing{};
      EXPECT_FALSE(parseSVDoc(text, &kNothing).error) << text;
      const SvTable* x = r.table.get("X").table();
      ASSERT_TRUE(x) << text;
      const SvValue* v = x->find(want);
      ASSERT_TRUE(v && v->text()) << text;
      EXPECT_EQ(*v->text(), want) << text;
    }
    EXPECT_EQ(parseSV("X = \"" + std::string(len, 'a')).error.text(), "lezáratlan szöveg") << len;
    EXPECT_EQ(parseSV("X = \"" + std::string(len, 'a') + "\\").error.text(), "lezáratlan szöveg") << len;
    static constexpr SvShape kNothing{};
    EXPECT_EQ(parseSVDoc("X = { \"" + std::string(len, 'a'), &kNothing).error.text(), "lezáratlan szöveg") << len;
    EXPECT_EQ(parseSVDoc("X = { \"" + std::string(len, 'a') + "\\", &kNothing).error.text(), "lezáratlan szöveg")
        << len;
  }
}

// Comments end at their line feed wherever it falls in a word, or at the
// end of the file.
TEST(Reader, CommentsOfEveryLength) {
  for (std::size_t len = 0; len <= 20; ++len) {
    const std::string comment = "--" + std::string(len, '-');
    SvParse r = parseSV("X = { 1, " + comment + "\n2 }" + comment + "\r\nY = 3 " + comment);
    ASSERT_FALSE(r.error) << len;
    ASSERT_TRUE(r.table.get("X").table()) << len;
    EXPECT_EQ(r.table.get("X").table()->size(), 2u) << len;
    ASSERT_TRUE(r.table.get("Y").number()) << len;
    EXPECT_EQ(*r.table.get("Y").number(), 3) << len;
  }
}

TEST(Reader, DepthLimit) {
  EXPECT_FALSE(parseSV(nested(41, "")).error);
  EXPECT_FALSE(parseSV(nested(40, "1")).error);
  SvParse deep = parseSV("A = 1 " + nested(41, "1"));
  EXPECT_EQ(deep.error.text(), "túl mély");
  EXPECT_EQ(svToJson(deep.table).dump(), R"({"A":1})");
  // A hostile file cannot reach the stack: the limit stops it early.
  EXPECT_EQ(parseSV(nested(1'000'000, "")).error.text(), "túl mély");
  std::string keys = "X = ";
  for (int i = 0; i < 500'000; ++i) keys += "{[";
  EXPECT_EQ(parseSV(keys).error.text(), "túl mély");
}

TEST(Reader, NumberText) {
  struct N {
    double d;
    std::string text;
  };
  for (const N& n : {N{1, "1"}, N{2.5, "2.5"}, N{1e21, "1" + std::string(21, '0')}, N{-0.0, "-0"}, N{0.1, "0.1"},
                     N{60, "60"}, N{-1710014712.25, "-1710014712.25"}}) {
    EXPECT_EQ(svNumberText(n.d), n.text);
  }
  for (double d : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 1.0 / 3}) {
    SvParse r = parseSV("X = " + svNumberText(d));
    ASSERT_FALSE(r.error);
    EXPECT_EQ(*r.table.get("X").number(), d);
  }
}

TEST(Value, JsonRoundTrip) {
  auto j = Json::parse(R"({"b":[1,"x",null,{"k":true}],"B":1.5,"a":{"z":-3,"y":"\n"}})");
  SvValue v = svFromJson(j);
  ASSERT_TRUE(v.table());
  EXPECT_TRUE(v.table()->get("b").list());
  EXPECT_EQ(svToJson(v), j);
  EXPECT_EQ(svToJson(v).dump(), R"({"B":1.5,"a":{"y":"\n","z":-3},"b":[1,"x",null,{"k":true}]})");
  // Too deep for any file: cut to null instead of running off the stack.
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  Json dj = Json::parse(deep);
  SvValue dv = svFromJson(dj);
  EXPECT_TRUE(dv.list());
}

TEST(Value, AsReadMatchesAWrittenFile) {
  SvValue server = svFromJson(Json::parse(R"({"a":[1,[2],{"b":[]}],"n":1.5})"));
  EXPECT_EQ(svToJson(svAsRead(server)).dump(), R"({"a":{"1":1,"2":{"1":2},"3":{"b":{}}},"n":1.5})");
  EXPECT_TRUE(svAsRead(SvValue(std::numeric_limits<double>::quiet_NaN())).isNull());
}

TEST(Value, TableKeepsOrderAndLastWins) {
  SvTable t = SvTable::fromEntries({{"b", 1.0}, {"a", 2.0}, {"b", 3.0}, {"B", 4.0}});
  std::string keys;
  for (const auto& e : t) keys += e.key;
  EXPECT_EQ(keys, "Bab");
  EXPECT_EQ(*t.get("b").number(), 3.0);
  EXPECT_TRUE(t.get("missing").isNull());
  t.set("a", SvValue("x"));
  t.set("c", SvValue(true));
  EXPECT_EQ(*t.get("a").text(), "x");
  EXPECT_TRUE(t.erase("B"));
  EXPECT_FALSE(t.erase("B"));
  EXPECT_EQ(svToJson(t).dump(), R"({"a":"x","b":3,"c":true})");
}

}  // namespace
}  // namespace vd
