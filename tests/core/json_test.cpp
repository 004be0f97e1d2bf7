#include <gtest/gtest.h>

#include "core/json.h"

namespace vd {
namespace {

TEST(Json, CompactWithTheProgramsEscapes) {
  Json v = {{"z", 1}, {"a", "<b>&\u2028\u2029\"\\\n"}, {"m", {true, nullptr, 2.5}}};
  EXPECT_EQ(jsonEncode(v), R"({"a":"\u003cb\u003e\u0026\u2028\u2029\"\\\n","m":[true,null,2.5],"z":1})");
}

TEST(Json, InvalidUtf8BecomesReplacementCharacter) {
  Json v = std::string("ab\xff\xfe" "c");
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

}  // namespace
}  // namespace vd
