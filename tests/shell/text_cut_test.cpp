// Cutting notification texts to a number of UTF-16 units, whole characters only.
#include <gtest/gtest.h>

#include "shell/text_cut.h"

namespace vd {
namespace {

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CutUTF16, KeepsWholeCharactersWithinTheUnits) {
  const std::string emoji = "\xF0\x9F\x90\x89";  // U+1F409, a surrogate pair: two units
  const std::string o = "\xC5\x91";              // ő: two bytes, one unit
  const std::string euro = "\xE2\x82\xAC";       // €: three bytes, one unit
  struct Case {
    std::string in;
    std::size_t units;
    std::string want;
  };
  const Case cases[] = {
      {times("a", 70), 63, times("a", 63)},
      {times("b", 300), 255, times("b", 255)},
      {times("c", 63), 63, times("c", 63)},
      {"", 63, ""},
      {times(o, 70), 63, times(o, 63)},
      {times(euro, 300), 255, times(euro, 255)},
      // The pair would take units 63 and 64: it goes whole.
      {times("d", 62) + emoji, 63, times("d", 62)},
      {times("d", 61) + emoji + "x", 63, times("d", 61) + emoji},
      {times(emoji, 40), 63, times(emoji, 31)},
      // Bytes that are not UTF-8 count as one U+FFFD each.
      {"a\xFF" "b", 63, "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", 63, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", 63, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", 63, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate half
      {times("e", 62) + "\xFF\xFF", 63, times("e", 62) + "\xEF\xBF\xBD"},
      // A zero byte leaves the field empty.
      {std::string("ab\0cd", 5), 63, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutUTF16(c.in, c.units), c.want) << c.in;
}

TEST(IsUTF8, RejectsBrokenSequences) {
  EXPECT_TRUE(isUTF8("/opt/Valdrake Uploader/\xC5\x91\xF0\x9F\x90\x89"));
  EXPECT_FALSE(isUTF8("/opt/\xFF/x"));
  EXPECT_FALSE(isUTF8("/opt/\xF0\x9F\x90"));
}

}  // namespace
}  // namespace vd
