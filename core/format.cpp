/*
 * Implements the log formatter and its text helpers. format() walks the pattern, takes one FmtArg
 * per verb in order, and renders it through FmtArg::text(), quote() or a one-decimal printer.
 * quote() and quoteByte() share the backslash escapes, and quote() decodes UTF-8 with utf8Len so
 * that only valid, printable sequences pass through unescaped. appendHex underlies both the \xNN
 * escapes and toHex.
 */
#include "core/format.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace vd {

// The lead byte fixes the length and its payload bits, and each continuation byte must be 10xxxxxx
// and adds six more bits. Overlong forms, surrogates and values past U+10FFFF give 0: for example,
// C0 80 decodes to 0 but a two-byte form needs at least 0x80.
std::size_t utf8Len(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1Fu;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0Fu;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid, so nothing is read past the
  // end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  static constexpr char32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

namespace {

void hexByte(std::string& out, unsigned char c) {
  out += "\\x";
  appendHex(out, c);
}

// Escapes shared by quote() and quoteByte(); true when c was written.
bool simpleEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\v': out += "\\v"; return true;
    case '\\': out += "\\\\"; return true;
    default: return false;
  }
}

std::string fixed1(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", d);
  return buf;
}

}  // namespace

// Integers print in plain decimal, and a double prints in to_chars' shortest round-tripping form,
// so 0.1 prints as "0.1".
std::string FmtArg::text() const {
  struct V {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return std::string(buf, r.ptr);
    }
  };
  return std::visit(V{}, v_);
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      out += "\\\"";
      ++i;
      continue;
    }
    if (simpleEscape(out, c)) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = utf8Len(s, i, cp);
    if (n == 0) {
      hexByte(out, c);
      ++i;
    } else if (cp < 0x20 || cp == 0x7F) {
      hexByte(out, c);
      ++i;
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

// No UTF-8 decoding happens here, so every byte from 0x7F up, like every control byte without a
// named escape, becomes \xNN.
std::string quoteByte(unsigned char c) {
  std::string out = "'";
  if (c == '\'')
    out += "\\'";
  else if (simpleEscape(out, c)) {
  } else if (c < 0x20 || c >= 0x7F)
    hexByte(out, c);
  else
    out += static_cast<char>(c);
  out += '\'';
  return out;
}

// A '%' at the very end is copied as it is. A verb with no argument left prints %!<verb>(MISSING),
// and surplus arguments are ignored. %q quotes the default text. %.1f or %f prints numbers with
// one decimal and anything else as its default text. Every other letter prints the default text.
// For example, format("%d%%", {5}) gives "5%".
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto it = args.begin();
  auto next = [&]() -> const FmtArg* { return it == args.end() ? nullptr : &*it++; };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    std::string_view rest = fmt.substr(i + 1);
    if (rest[0] == '%') {
      out += '%';
      ++i;
      continue;
    }
    char verb = rest[0];
    std::size_t used = 1;
    // Only the exact ".1f" spelling is read as a multi-character verb; anything else after '%' is
    // a one-letter verb.
    if (rest.starts_with(".1f")) {
      verb = 'f';
      used = 3;
    }
    const FmtArg* a = next();
    i += used;
    if (!a) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    switch (verb) {
      case 'q': out += quote(a->text()); break;
      case 'f':
        if (auto* d = std::get_if<double>(&a->value()))
          out += fixed1(*d);
        else if (auto* s = std::get_if<std::int64_t>(&a->value()))
          out += fixed1(static_cast<double>(*s));
        else if (auto* u = std::get_if<std::uint64_t>(&a->value()))
          out += fixed1(static_cast<double>(*u));
        else
          out += a->text();
        break;
      default: out += a->text(); break;  // %v %d %s
    }
  }
  return out;
}

// An empty or all-trimmed s gives an empty view; otherwise the result is a view into s and lives
// only as long as s's storage.
std::string_view trim(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// Writes the high nibble first, so 0x3A gives "3a".
void appendHex(std::string& out, unsigned char byte, bool upper) {
  static constexpr char lower[] = "0123456789abcdef", upperDigits[] = "0123456789ABCDEF";
  const char* digits = upper ? upperDigits : lower;
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

std::string toHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) appendHex(out, b);
  return out;
}

}  // namespace vd
