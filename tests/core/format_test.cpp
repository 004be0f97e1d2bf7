/*
 * Checks the formatter, which takes its values as a braced list. %v prints errors, bools, integers
 * and optionals, with <nil> for an empty error or optional, and %q quotes text with C-style
 * escapes, keeping valid UTF-8 whole and writing a stray byte as a hex escape. A verb with no
 * value left prints %!v(MISSING). quoteByte quotes a single byte the same way, and an error keeps
 * its identity through wrapping while its text gains the wrapped message.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/format.h"

namespace vd {
namespace {

struct FormatCase {
  std::string got, want;
};

TEST(Format, Verbs) {
  std::optional<bool> none;
  const FormatCase cases[] = {
      {format("%v %v %v", {Error(), errs::auth, Error::wrap(errs::locked, "EBUSY")}), "<nil> auth locked: EBUSY"},
      {format("%v|%v|%d|%d", {true, false, 42, -7}), "true|false|42|-7"},
      {format("%q", {"C:\\Games\\World of Warcraft"}), "\"C:\\\\Games\\\\World of Warcraft\""},
      {format("%q", {"a\"b\nc\td\x01"}), "\"a\\\"b\\nc\\td\\x01\""},
      {format("%q", {"árvíztűrő"}), "\"árvíztűrő\""},
      {format("%q", {std::string("bad\xff")}), "\"bad\\xff\""},
      {format("%s and %s", {"plain", std::string("text")}), "plain and text"},
      {format("%.1f MB", {12.345}), "12.3 MB"},
      {format("%.1f", {3}), "3.0"},
      {format("100%% %v", {none}), "100% <nil>"},
      {format("%v %v", {1}), "1 %!v(MISSING)"},
      {format("%v", {std::optional<bool>(true)}), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteByte) {
  const std::pair<unsigned char, const char*> cases[] = {
      {'a', "'a'"}, {'.', "'.'"}, {'\'', "'\\''"}, {'\n', "'\\n'"}, {0, "'\\x00'"}, {0xff, "'\\xff'"}, {'\\', "'\\\\'"},
  };
  for (auto [c, want] : cases) EXPECT_EQ(quoteByte(c), want) << int(c);
}

TEST(Errors, IdentityAndWrapping) {
  Error wrapped = Error::wrap(errs::locked, "Permission denied");
  EXPECT_EQ(wrapped.text(), "locked: Permission denied");
  EXPECT_TRUE(wrapped.is(errs::locked));
  // is() still finds the identity after two levels of wrapping.
  EXPECT_TRUE(Error::wrap(wrapped, "outer").is(errs::locked));
  EXPECT_FALSE(wrapped.is(errs::badpkg));
  // Same text, different error: identity, not text, decides.
  EXPECT_FALSE(Error::make("locked").is(errs::locked));
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().text(), "<nil>");
}

}  // namespace
}  // namespace vd
