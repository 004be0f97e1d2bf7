#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_read.h"

namespace vd {
namespace {

TEST(Json, CompactWithTheProgramsEscapes) {
  Json v = {{"z", 1}, {"a", "<b>&\u2028\u2029\"\\\n"}, {"m", {true, nullptr, 2.5}}};
  EXPECT_EQ(jsonEncode(v), R"({"a":"\u003cb\u003e\u0026\u2028\u2029\"\\\n","m":[true,null,2.5],"z":1})");
}

TEST(Json, InvalidUtf8BecomesReplacementCharacter) {
  Json v = std::string("ab\xff\xfe" "c");
  // Each bad byte, 0xff and then 0xfe, becomes its own U+FFFD, so two bad bytes give two
  // replacement characters.
  EXPECT_EQ(jsonEncode(v), "\"ab\xEF\xBF\xBD\xEF\xBF\xBD" "c\"");
}

TEST(Json, IndentedKeepsInsertionOrder) {
  OrderedJson v = OrderedJson::object();
  v["wow"] = "";
  v["uploaded"] = OrderedJson::object();
  v["a"] = "x>y";
  EXPECT_EQ(jsonEncode(v, 2), "{\n  \"wow\": \"\",\n  \"uploaded\": {},\n  \"a\": \"x\\u003ey\"\n}");
}

TEST(Json, ParseNeverThrows) {
  EXPECT_FALSE(jsonParse("{"));
  EXPECT_FALSE(jsonParse(""));
  EXPECT_FALSE(jsonParse("[1,]"));
  ASSERT_TRUE(jsonParse("[1]"));
}

std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(Json, NestingIsBounded) {
  struct Case {
    std::string text;
    bool ok;
  };
  std::string deepObject;
  // deepObject is valid JSON nested 100000 objects deep, so only the depth limit can reject it.
  for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
  deepObject += "1" + std::string(100000, '}');
  // Exactly kMaxJsonDepth brackets pass and one more fails; going by the error text checked below,
  // that limit is 128.
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(100000), false},
      {deepObject, false},
      // Brackets inside texts (escaped quotes too) are not nesting.
      {"[\"" + nested(1000) + "\\\"[[[\"]", true},
  };
  for (const Case& c : cases) {
    auto r = jsonRead(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(jsonParse(c.text).has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "JSON nested deeper than 128 levels");
    }
  }
  // A truncated array only one level deep is a plain syntax failure and gets the general message,
  // not the depth message.
  EXPECT_EQ(jsonRead("[1,").error().text(), "not valid JSON");
}

}  // namespace
}  // namespace vd
