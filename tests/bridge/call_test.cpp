// The one call parser, read as the page's window and the driver read it.
#include <gtest/gtest.h>

#include "bridge/call.h"

namespace vd {
namespace {

TEST(ParseCall, Table) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t id;
    std::string method;
    Args args;
  };
  const Case cases[] = {
      {R"([7,"scan",[]])", true, 7, "scan", {}},
      {R"([7,"scan"])", true, 7, "scan", {}},
      {R"([0,"log",["é\u0151",1,{"k":null},[true]]])", true, 0, "log", {R"("éő")", "1", R"({"k":null})", "[true]"}},
      {R"([7,"scan","not a list"])", true, 7, "scan", {}},
      {R"([7,"scan",[],"extra"])", true, 7, "scan", {}},
      {R"([-3,"x",[]])", true, -3, "x", {}},
      {R"([9223372036854775807,"x"])", true, 9223372036854775807, "x", {}},
      {R"([9223372036854775808,"x"])", false, 0, "", {}},  // beyond 64 signed bits
      {R"([1.5,"x",[]])", false, 0, "", {}},               // would answer call 1
      {R"([1.0,"x",[]])", false, 0, "", {}},
      {R"([1e3,"x",[]])", false, 0, "", {}},
      {R"(["7","x",[]])", false, 0, "", {}},
      {R"([true,"x",[]])", false, 0, "", {}},
      {R"([null,"x",[]])", false, 0, "", {}},
      {R"([7,5,[]])", false, 0, "", {}},
      {R"([7])", false, 0, "", {}},
      {R"([])", false, 0, "", {}},
      {R"({"id":7,"method":"x"})", false, 0, "", {}},
      {R"([7,"x",[])", false, 0, "", {}},
      {"", false, 0, "", {}},
      {"[7,\"\xff\",[]]", false, 0, "", {}},  // not UTF-8
  };
  for (const auto& c : cases) {
    auto got = parseCall(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    // For a refused call only the absence of a result is checked.
    if (!got) continue;
    EXPECT_EQ(got->id, c.id) << c.text;
    EXPECT_EQ(got->method, c.method) << c.text;
    EXPECT_EQ(got->args, c.args) << c.text;
  }
}

}  // namespace
}  // namespace vd
