#include "savedvars/reader.h"

#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/format.h"

namespace vd {

namespace {

using Table256 = std::array<bool, 256>;

constexpr Table256 makeSet(std::string_view chars) {
  Table256 t{};
  for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr Table256 kName =
    makeSet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
constexpr Table256 kNumber = makeSet("0123456789.eE+-xXabcdefABCDEF");

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over the bytes. Depth travels as an argument; the
// recursion is bounded by kSvMaxDepth.
class luaParser {
 public:
  explicit luaParser(std::string_view text) : s_(text.data()), n_(text.size()) {}

  bool atEnd() const { return p_ >= n_; }
  void stepOver() { ++p_; }
  char cur() const { return s_[p_]; }

  void skip() {
    while (p_ < n_) {
      char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c == '-' && p_ + 1 < n_ && s_[p_ + 1] == '-') {
        // A comment runs to the next line feed; "--[[" is no different here.
        const void* nl = std::memchr(s_ + p_ + 2, '\n', n_ - p_ - 2);
        p_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s_) + 1 : n_;
      } else {
        break;
      }
    }
  }

  std::string_view nameRun() {
    std::size_t b = p_;
    while (p_ < n_ && kName[static_cast<unsigned char>(s_[p_])]) ++p_;
    return {s_ + b, p_ - b};
  }

  Error str(std::string& out) {
    ++p_;  // the opening quote
    std::size_t run = p_;
    while (p_ < n_) {
      char c = s_[p_];
      if (c == '"') {
        out.append(s_ + run, p_ - run);
        ++p_;
        return {};
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(s_ + run, p_ - run);
      if (++p_ >= n_) break;
      char e = s_[p_];
      if (e == 'n') {
        out += '\n';
        ++p_;
      } else if (e == 'r') {
        out += '\r';
        ++p_;
      } else if (e == 't') {
        out += '\t';
        ++p_;
      } else if (isDigit(e)) {
        unsigned v = 0;
        for (int k = 0; k < 3 && p_ < n_ && isDigit(s_[p_]); ++k) v = v * 10 + static_cast<unsigned>(s_[p_++] - '0');
        out += static_cast<char>(v % 256);
      } else {
        out += e;
        ++p_;
      }
      run = p_;
    }
    return Error::make("lezáratlan szöveg");
  }

  Error value(int depth, SvValue& out) {
    if (depth > kSvMaxDepth) return Error::make("túl mély");
    skip();
    if (atEnd()) return Error::make("váratlan vége");
    char c = cur();
    if (c == '"') {
      std::string s;
      Error e = str(s);
      out = SvValue(std::move(s));
      return e;
    }
    if (c == '-' || isDigit(c)) {
      std::size_t b = p_++;
      while (p_ < n_ && kNumber[static_cast<unsigned char>(s_[p_])]) ++p_;
      double d = 0;
      auto r = std::from_chars(s_ + b, s_ + p_, d, std::chars_format::general);
      // Anything that is not wholly a decimal number in range reads as 0.
      if (r.ec != std::errc() || r.ptr != s_ + p_) d = 0;
      out = SvValue(d);
      return {};
    }
    if (c == '{') {
      SvTable t;
      Error e = table(depth + 1, t);
      out = SvValue(std::move(t));
      return e;
    }
    std::string_view w = nameRun();
    if (w.empty()) return Error::make("ismeretlen jel: " + quoteByte(static_cast<unsigned char>(c)));
    if (w == "true")
      out = SvValue(true);
    else if (w == "false")
      out = SvValue(false);
    else
      out = SvValue();
    return {};
  }

  Error table(int depth, SvTable& out) {
    ++p_;  // the opening brace
    const std::size_t base = scratch_.size();
    std::size_t counter = 0;
    for (;;) {
      skip();
      if (atEnd()) return Error::make("lezáratlan tábla");
      char c = cur();
      if (c == '}') {
        ++p_;
        std::vector<SvEntry> items(std::make_move_iterator(scratch_.begin() + static_cast<std::ptrdiff_t>(base)),
                                   std::make_move_iterator(scratch_.end()));
        scratch_.resize(base);
        out = SvTable::fromEntries(std::move(items));
        return {};
      }
      std::string key;
      bool keep = true;
      if (c == '[') {
        ++p_;
        SvValue k;
        if (Error e = value(depth, k)) return e;
        keep = keyText(k, key);
        skip();
        if (atEnd() || cur() != ']') return Error::make("hiányzó ]");
        ++p_;
        skip();
        if (atEnd() || cur() != '=') return Error::make("hiányzó =");
        ++p_;
      } else {
        const std::size_t item = p_;
        std::string_view w = nameRun();
        skip();
        if (!w.empty() && !isDigit(w[0]) && !atEnd() && cur() == '=') {
          key.assign(w);
          ++p_;
        } else {
          p_ = item;
          char buf[24];
          auto r = std::to_chars(buf, buf + sizeof buf, ++counter);
          key.assign(buf, r.ptr);
        }
      }
      SvValue v;
      if (Error e = value(depth, v)) return e;
      if (keep) scratch_.push_back(SvEntry{std::move(key), std::move(v)});
      skip();
      if (!atEnd() && (cur() == ',' || cur() == ';')) ++p_;
    }
  }

 private:
  // The text of a bracketed key; false for null and table keys, which have none.
  static bool keyText(const SvValue& k, std::string& out) {
    if (const std::string* s = k.text()) {
      out = *s;
    } else if (const double* d = k.number()) {
      out = svNumberText(*d);
    } else if (const bool* b = k.boolean()) {
      out = *b ? "true" : "false";
    } else {
      return false;
    }
    return true;
  }

  const char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  // Items of the tables still open, innermost last: one buffer for the whole
  // parse, so each finished table is allocated once at its exact size.
  std::vector<SvEntry> scratch_;
};

SvParse parse(std::string_view text) {
  luaParser P(text);
  std::vector<SvEntry> top;
  auto done = [&](Error e) { return SvParse{SvTable::fromEntries(std::move(top)), std::move(e)}; };
  for (;;) {
    P.skip();
    if (P.atEnd()) return done({});
    std::string_view name = P.nameRun();
    if (name.empty()) return done(Error::make("hibás sor"));
    P.skip();
    if (P.atEnd() || P.cur() != '=') return done(Error::make("hiányzó ="));
    P.stepOver();
    SvValue v;
    if (Error e = P.value(0, v)) return done(std::move(e));
    top.push_back(SvEntry{std::string(name), std::move(v)});
  }
}

}  // namespace

SvParse parseSV(std::string_view text) {
  try {
    return parse(text);
  } catch (const std::bad_alloc&) {
    return SvParse{{}, Error::make("nincs elég memória")};
  }
}

}  // namespace vd
