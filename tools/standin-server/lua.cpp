/*
 * Turns text made of Lua assignments into a Json object, using a hand-written recursive-descent
 * Reader with a single cursor over a string_view. top() reads `name = value` statements until the
 * text ends. value() chooses str(), number(), table() or a bare word from the first character it
 * sees. table() calls value() again for each entry: it numbers entries without a key from 1 and
 * turns bracketed keys into text with keyText. Parsing stops at the first fault and returns it
 * through Result, and nesting is limited by maxDepth.
 */
#include "tools/standin-server/lua.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vd::standin {

namespace {

// Each table raises the depth by one, and value() refuses any depth above this, so very deeply
// nested input fails with "too deep" and cannot recurse without bound.
constexpr int maxDepth = 40;

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  Result<Json> top() {
    Json out = Json::object();
    for (;;) {
      skip();
      // Trailing whitespace and comments end the text cleanly, so an empty or comment-only text
      // gives an empty object.
      if (p_ >= t_.size()) return out;
      std::string name = word();
      if (name.empty()) return fail("bad statement");
      skip();
      if (p_ >= t_.size() || t_[p_] != '=') return fail("missing =");
      ++p_;
      auto v = value(0);
      if (!v) return fail(v.error());
      // A name assigned twice keeps the later value.
      out[name] = std::move(*v);
    }
  }

 private:
  void skip() {
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (t_.substr(p_, 2) == "--") {
        auto nl = t_.find('\n', p_);
        p_ = nl == std::string_view::npos ? t_.size() : nl + 1;
      } else {
        return;
      }
    }
  }

  std::string word() {
    std::size_t s = p_;
    while (p_ < t_.size() && nameChar(t_[p_])) ++p_;
    return std::string(t_.substr(s, p_ - s));
  }

  Result<Json> value(int depth) {
    if (depth > maxDepth) return fail("too deep");
    skip();
    if (p_ >= t_.size()) return fail("unexpected end");
    char c = t_[p_];
    if (c == '"') return str();
    // A lone "-" goes to number() too and comes back as 0, since from_chars cannot read it.
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
    if (c == '{') return table(depth + 1);
    std::string w = word();
    if (w.empty()) return fail(std::string("unexpected character '") + c + "'");
    if (w == "true") return Json(true);
    if (w == "false") return Json(false);
    // Any other bare word, such as nil or a variable name, becomes null.
    return Json(nullptr);
  }

  Result<Json> str() {
    ++p_;
    std::string out;
    while (p_ < t_.size()) {
      char c = t_[p_++];
      if (c == '"') return Json(std::move(out));
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= t_.size()) break;
      char e = t_[p_++];
      if (e == 'n') {
        out += '\n';
      } else if (e == 'r') {
        out += '\r';
      } else if (e == 't') {
        out += '\t';
      } else if (std::isdigit(static_cast<unsigned char>(e))) {
        int v = e - '0';
        for (int i = 0; i < 2 && p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_])); ++i)
          v = v * 10 + (t_[p_++] - '0');
        // A decimal escape takes up to three digits: "\65" gives 'A', and values above 255 wrap,
        // so "\300" gives 44.
        out += static_cast<char>(v % 256);
      } else {
        out += e;
      }
    }
    return fail("unterminated text");
  }

  Result<Json> number() {
    // Hex letters and signs are swallowed so the whole token is consumed. from_chars reads only
    // decimal forms, though, so a token like 0x1F fails the full-match check and becomes 0.
    static constexpr std::string_view more = "0123456789.eE+-xXabcdefABCDEF";
    std::size_t s = p_++;
    while (p_ < t_.size() && more.find(t_[p_]) != std::string_view::npos) ++p_;
    std::string tok(t_.substr(s, p_ - s));
    double d = 0;
    auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    // Whatever cannot be read in full becomes 0 instead of a fault.
    if (ec != std::errc() || end != tok.data() + tok.size()) d = 0;
    return Json(d);
  }

  static std::string keyText(const Json& k) {
    if (k.is_string()) return k.get<std::string>();
    if (k.is_boolean()) return k.get<bool>() ? "true" : "false";
    if (k.is_number()) {
      double d = k.get<double>();
      // Integral keys print as plain digits, so [2] and [2.0] both become "2". Any other number
      // prints in fixed notation, for example 1.5 gives "1.5".
      if (std::trunc(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    return k.dump();
  }

  Result<Json> table(int depth) {
    ++p_;
    Json out = Json::object();
    // Counts only entries that have no key, so {a=1, "x"} stores "x" under "1".
    int pos = 0;
    for (;;) {
      skip();
      if (p_ >= t_.size()) return fail("unterminated table");
      std::string key;
      if (t_[p_] == '}') {
        ++p_;
        return out;
      }
      if (t_[p_] == '[') {
        ++p_;
        auto k = value(depth);
        if (!k) return k;
        skip();
        if (p_ >= t_.size() || t_[p_] != ']') return fail("missing ]");
        ++p_;
        skip();
        if (p_ >= t_.size() || t_[p_] != '=') return fail("missing =");
        ++p_;
        key = keyText(*k);
      } else {
        std::size_t start = p_;
        std::string w = word();
        skip();
        // A word is used as a field name only when it starts with a non-digit and '=' follows. In
        // any other case the cursor rewinds so value() reads the word again, which makes {true}
        // and {x} positional entries.
        if (!w.empty() && !std::isdigit(static_cast<unsigned char>(w[0])) && p_ < t_.size() && t_[p_] == '=') {
          ++p_;
          key = w;
        } else {
          p_ = start;
          key = std::to_string(++pos);
        }
      }
      auto v = value(depth);
      if (!v) return v;
      // A later entry replaces an earlier one with the same key: {[1]="a", "b"} ends with "1"
      // holding "b".
      out[key] = std::move(*v);
      skip();
      // The separator is optional, so entries without a comma between them are still accepted.
      if (p_ < t_.size() && (t_[p_] == ',' || t_[p_] == ';')) ++p_;
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

Result<Json> parseLua(std::string_view text) { return Reader(text).top(); }

}  // namespace vd::standin
