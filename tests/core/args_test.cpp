#include <gtest/gtest.h>

#include "core/args.h"

namespace vd {
namespace {

TEST(Args, TextAndFlag) {
  struct Case {
    Args args;
    std::string text0, text1;
    bool flag0;
  };
  const Case cases[] = {
      {{}, "", "", false},
      {{R"("1")"}, "1", "", true},
      {{"true"}, "", "", false},
      {{"1"}, "", "", false},
      {{R"("true")", R"("x")"}, "true", "x", false},
      {{"null", "[\"a\"]"}, "", "", false},
      {{R"({"a":1})", R"("ő\u0151")"}, "", "őő", false},
      {{"not json"}, "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argText(c.args, 0), c.text0);
    EXPECT_EQ(argText(c.args, 1), c.text1);
    EXPECT_EQ(argFlag(c.args, 0), c.flag0);
  }
}

TEST(Args, List) {
  using V = std::vector<std::string>;
  EXPECT_EQ(argList({}, 0), V{});
  EXPECT_EQ(argList({R"("a")"}, 0), V{});
  EXPECT_EQ(argList({R"(["a", 2, null, "b"])"}, 0), (V{"a", "", "", "b"}));
  EXPECT_EQ(argList({"[]"}, 0), V{});
}

TEST(Args, LogTextCutsAt300Bytes) {
  EXPECT_EQ(argsText({}), "[]");
  EXPECT_EQ(argsText({R"( "a<b" )", "1", R"({"z":1, "a":[true]})"}), R"(["a\u003cb",1,{"a":[true],"z":1}])");
  std::string exact(296, 'x');  // ["…"] makes 300 bytes: not cut
  EXPECT_EQ(argsText({"\"" + exact + "\""}), "[\"" + exact + "\"]");
  std::string text = argsText({"\"" + std::string(400, 'y') + "\""});
  EXPECT_EQ(text.size(), 303u);
  EXPECT_EQ(text.substr(0, 300), "[\"" + std::string(298, 'y'));
  EXPECT_EQ(text.substr(300), "\u2026");
  // The cut counts bytes and may split a character.
  std::string e2;
  for (int i = 0; i < 100; ++i) e2 += "\xC3\xA9";
  std::string wide = argsText({"\"" + std::string(149, 'a') + e2 + "\""});
  EXPECT_EQ(wide.size(), 303u);
  EXPECT_EQ(wide.substr(298, 2), "\xA9\xC3") << "cut inside the last character";
}

}  // namespace
}  // namespace vd
