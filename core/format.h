#pragma once
// printf-style formatting with the verbs the activity log uses:
//   %v  a value in its default form (an error as its message, no error as
//       "<nil>", a flag as true/false, a number in decimal)
//   %q  a text in double quotes with backslash escapes
//   %d  a decimal integer   %s  a text as it is   %.1f  one decimal   %%  a percent sign
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/error.h"

namespace vd {

// One value handed to format(). Absent optionals and null print as "<nil>".
class FmtArg {
 public:
  FmtArg(std::nullptr_t) {}
  FmtArg(std::nullopt_t) {}
  FmtArg(const char* s) : v_(std::string(s ? s : "")) {}
  FmtArg(std::string_view s) : v_(std::string(s)) {}
  FmtArg(const std::string& s) : v_(s) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(const Error& e) : v_(e ? Value(e.text()) : Value()) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T i) : v_(integral(i)) {}
  template <class T>
  FmtArg(const std::optional<T>& o) : FmtArg(o ? FmtArg(*o) : FmtArg(nullptr)) {}

  // The default form, as %v prints it.
  std::string text() const;
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  using Value = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, double>;
  const Value& value() const { return v_; }

 private:
  template <class T>
  static Value integral(T i) {
    if constexpr (std::is_signed_v<T>)
      return Value(static_cast<std::int64_t>(i));
    else
      return Value(static_cast<std::uint64_t>(i));
  }
  Value v_;
};

std::string format(std::string_view fmt, std::initializer_list<FmtArg> args);

// Length of the valid UTF-8 sequence starting at s[i] (i < s.size()), with
// its code point in cp; 0 when the bytes there are not valid UTF-8.
std::size_t utf8Len(std::string_view s, std::size_t i, char32_t& cp);

// A text in double quotes with backslash escapes; printable UTF-8 stays as it
// is, other bytes become \xNN (so "C:\a" prints as "C:\\a").
std::string quote(std::string_view s);
// One byte as a single-quoted character literal: 'a', '\'', '\n', '\x00'.
std::string quoteByte(unsigned char c);

// The white space trim() takes off by default.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";
// s without the bytes of `chars` at either end.
std::string_view trim(std::string_view s, std::string_view chars = kSpace);

// Appends the byte's two hex digits, lower case unless `upper`.
void appendHex(std::string& out, unsigned char byte, bool upper = false);
// The bytes as lower-case hex, two digits each.
std::string toHex(std::string_view bytes);

}  // namespace vd
