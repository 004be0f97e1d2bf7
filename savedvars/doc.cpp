#include "savedvars/doc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/os.h"
#include "savedvars/reader.h"

namespace vd {

namespace {

using Node = SvDoc::Node;
using Kind = Node::Kind;
using Span = Node::Span;
constexpr std::uint32_t kKeyLenMask = Node::kKeyLenMask;

// What the index's 32-bit offsets cannot address: refused as errors.
constexpr std::size_t kMaxTextSize = std::numeric_limits<std::uint32_t>::max() / 2;
constexpr const char* kTooBig = "túl nagy fájl";
constexpr const char* kKeyTooLong = "túl hosszú kulcs";
static_assert(std::is_trivially_copyable_v<Node> && sizeof(Node) == 16);

// Grown with realloc, so a big array moves by remapping instead of copying and
// the peak stays near its size.
class NodeArray {
 public:
  NodeArray() = default;
  NodeArray(const NodeArray&) = delete;
  NodeArray& operator=(const NodeArray&) = delete;
  ~NodeArray() { std::free(p_); }

  std::size_t size() const { return n_; }
  const Node* data() const { return p_; }
  void reserve(std::size_t c) {
    if (c > cap_) grow(c);
  }
  void append(const Node* b, std::size_t k) {
    if (n_ + k > cap_) grow(n_ + k);
    if (k) std::memcpy(p_ + n_, b, k * sizeof(Node));
    n_ += k;
  }
  void shrink() {
    if (n_ == cap_ || n_ == 0) return;
    if (void* q = std::realloc(p_, n_ * sizeof(Node))) {
      p_ = static_cast<Node*>(q);
      cap_ = n_;
    }
  }

 private:
  void grow(std::size_t need) {
    std::size_t c = std::max(need, cap_ + cap_ / 2 + 1024);
    if (c > std::numeric_limits<std::size_t>::max() / sizeof(Node)) throw std::bad_alloc();
    void* q = std::realloc(p_, c * sizeof(Node));
    if (!q) throw std::bad_alloc();
    p_ = static_cast<Node*>(q);
    cap_ = c;
    os::adviseLargeFill(p_, cap_ * sizeof(Node));
  }
  Node* p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};

}  // namespace

// The doc's own bytes and items while the parse fills them; Bytes points at
// them once it is done.
struct SvDoc::Store : SvDoc::Bytes {
  std::string own;  // decoded texts and key texts that the file does not hold as such
  NodeArray nodes;
  Span globals{0, 0};

  // As Bytes reads them, from where they lie while they still grow.
  const char* bytes(std::uint32_t off) const { return off < textSize ? text + off : own.data() + (off - textSize); }
  std::string_view view(Span s) const { return {bytes(s.off), s.len}; }
  std::string_view keyOf(const Node& n) const { return view(n.key()); }
};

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
constexpr Table256 kBlank = makeSet(" \t\n\r");
constexpr Table256 kTextRun = [] {
  Table256 t;
  t.fill(true);
  t['"'] = t['\\'] = false;
  return t;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array<double, 16> kPow10 = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A number token as from_chars reads it. "-"? digits ("." digits)? with at
// most 15 digits is exact as an integer divided by a power of ten (both
// exact, one correctly rounded division), so it skips from_chars.
double numberOf(const char* b, const char* e) {
  const char* p = b;
  bool neg = *p == '-';
  if (neg) ++p;
  std::uint64_t m = 0;
  int digits = 0, frac = 0;
  const char* d = p;
  while (p < e && isDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
  digits = static_cast<int>(p - d);
  bool plain = digits > 0;
  if (p < e && *p == '.') {
    const char* f = ++p;
    while (p < e && isDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    frac = static_cast<int>(p - f);
    plain = plain && frac > 0;  // ".5" and "1." go the long way
    digits += frac;
  }
  if (plain && p == e && digits <= 15) {
    double v = static_cast<double>(m) / kPow10[static_cast<std::size_t>(frac)];
    return neg ? -v : v;
  }
  double v = 0;
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  // Anything that is not wholly a decimal number in range reads as 0.
  if (r.ec != std::errc() || r.ptr != e) v = 0;
  return v;
}

}  // namespace

// Recursive descent over the bytes. Depth travels as an argument; the
// recursion is bounded by kSvMaxDepth. Items of the tables still open wait
// in one scratch stack; a finished table moves its items, sorted, to the
// node array in one piece.
struct SvDocBuilder {
  SvDoc::Store& st;
  const char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  std::vector<Node> scratch_;
  // Beside each item in scratch_: its key's place among the keys of a shape
  // that names them, by which such a table is sorted without comparing bytes.
  std::vector<std::uint32_t> ranks_;
  std::vector<Span> counterKeys_;  // the texts of 1, 2, ...
  // For a sequence of n items, the item order that sorts "1" .. "n" by bytes
  // ("1", "10", "11", ..., "2", ...): the same for every sequence of that size.
  std::vector<std::vector<std::uint32_t>> byteOrder_;
  std::vector<Node> reordered_;
  std::uint32_t trueKey_ = 0, falseKey_ = 0;
  // The doc's own copies of the key names of each shape met so far: a kept
  // item under a named key points at these instead of at the file, so
  // readers that look up the key find it in a few warm bytes rather than
  // back in the file at the item's place.
  std::vector<std::pair<const SvShape*, std::vector<Span>>> shapeKeys_;
  // Each shape's names by its address, found without a search.
  std::array<std::pair<const SvShape*, const Span*>, 16> nameSlots_{};
  const SvShape* shape_;
  std::span<SvMark> marks_;

  SvDocBuilder(SvDoc::Store& store, std::string_view text, const SvShape* shape, std::span<SvMark> marks)
      : st(store), s_(text.data()), n_(text.size()), shape_(shape ? shape : &kSvWhole), marks_(marks) {
    st.text = text.data();
    st.textSize = text.size();
    scratch_.reserve(4096);
    ranks_.reserve(4096);
    // The items, sized from the file up front so the array seldom moves
    // while it fills and takes large pages from its first item: the game's
    // files hold about one item for every 24 bytes. Pages not reached (the
    // items a shape drops) are never touched.
    st.nodes.reserve(text.size() / 24 + 1024);
  }

  // How the value under a key of a table is kept (nullptr drops it), the
  // key's place among the shape's keys and its mark. Small enough to come
  // back in registers.
  struct Child {
    const SvShape* shape;
    std::uint32_t rank;
    std::int32_t mark;
  };
  static Child childOf(const SvShape* sh, std::string_view key) {
    if (sh->every) return {sh->every, 0, -1};
    std::uint32_t rank = 0;
    for (const SvShape::Key& k : sh->keys) {
      if (k.name.size() == key.size() && svKeyCompare(k.name, key) == 0) return {k.shape, rank, k.mark};
      ++rank;
    }
    return {nullptr, 0, -1};
  }

  // Notes a marked item's place; a later item under the same key replaces it.
  void note(int mark, const SvMark& m) {
    if (static_cast<std::size_t>(mark) < marks_.size()) marks_[static_cast<std::size_t>(mark)] = m;
  }

  std::string failure_;  // the message of the first failure
  // The index ran out of 32-bit offsets: what was kept since is wrong, and
  // the parse stops with kTooBig at the next item.
  bool full_ = false;

  // Failures are rare: the message is made once, the hot paths pass a bool.
  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  bool atEnd() const { return p_ >= n_; }
  char cur() const { return s_[p_]; }

  // The offset the next byte of the doc's own bytes gets.
  std::uint32_t ownOffset() {
    std::size_t off = st.textSize + st.own.size();
    if (off > std::numeric_limits<std::uint32_t>::max()) {
      full_ = true;
      return 0;
    }
    return static_cast<std::uint32_t>(off);
  }
  Span ownText(std::string_view t) {
    std::uint32_t off = ownOffset();
    st.own.append(t);
    (void)ownOffset();
    return {off, static_cast<std::uint32_t>(t.size())};
  }
  const Span* namesOf(const SvShape* sh) {
    auto& slot = nameSlots_[(reinterpret_cast<std::uintptr_t>(sh) >> 4) % nameSlots_.size()];
    if (slot.first == sh) return slot.second;
    auto it = std::find_if(shapeKeys_.begin(), shapeKeys_.end(), [sh](const auto& e) { return e.first == sh; });
    if (it == shapeKeys_.end()) {
      std::vector<Span> names;
      names.reserve(sh->keys.size());
      for (const SvShape::Key& k : sh->keys) names.push_back(ownText(k.name));
      shapeKeys_.emplace_back(sh, std::move(names));
      it = shapeKeys_.end() - 1;
    }
    slot = {sh, it->second.data()};
    return slot.second;
  }
  Span counterKey(std::size_t i) {
    while (counterKeys_.size() < i) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, counterKeys_.size() + 1);
      counterKeys_.push_back(ownText({buf, static_cast<std::size_t>(r.ptr - buf)}));
    }
    return counterKeys_[i - 1];
  }

  // Past the bytes of set from p_ on. Works on locals: the loop then stays
  // in registers.
  std::size_t runOf(const Table256& set, std::size_t p) const {
    const char* c = s_ + p;
    const char* e = s_ + n_;
    auto in = [&set](char x) { return set[static_cast<unsigned char>(x)]; };
    // Four bytes a step: one end check for four bytes.
    for (; e - c >= 4; c += 4) {
      if (!in(c[0])) return static_cast<std::size_t>(c - s_);
      if (!in(c[1])) return static_cast<std::size_t>(c + 1 - s_);
      if (!in(c[2])) return static_cast<std::size_t>(c + 2 - s_);
      if (!in(c[3])) return static_cast<std::size_t>(c + 3 - s_);
    }
    while (c < e && in(*c)) ++c;
    return static_cast<std::size_t>(c - s_);
  }

  // Eight bytes from c as one word, the first byte lowest; the caller
  // checks that eight are there.
  static std::uint64_t word(const char* c) {
    std::uint64_t w;
    std::memcpy(&w, c, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
  }

  // Past the bytes of a text from p on, to its quote or first backslash.
  // Eight bytes a step: a word's quote and backslash bytes become zero
  // bytes, and the lowest byte flagged as zero is a true one.
  std::size_t textRun(std::size_t p) const {
    constexpr std::uint64_t kEach = 0x0101010101010101;
    // p may stand one past the end (after a backslash that ended the file).
    while (p + 8 <= n_) {
      const std::uint64_t x = word(s_ + p);
      const std::uint64_t q = x ^ (kEach * '"');
      const std::uint64_t b = x ^ (kEach * '\\');
      if (const std::uint64_t z = (((q - kEach) & ~q) | ((b - kEach) & ~b)) & (kEach * 0x80))
        return p + static_cast<std::size_t>(std::countr_zero(z) / 8);
      p += 8;
    }
    return runOf(kTextRun, p);
  }

  void skip() {
    // Most calls stand on a token already.
    if (p_ < n_ && !kBlank[static_cast<unsigned char>(s_[p_])] && s_[p_] != '-') return;
    for (;;) {
      p_ = runOf(kBlank, p_);
      if (p_ + 1 >= n_ || s_[p_] != '-' || s_[p_ + 1] != '-') return;
      // A comment runs to the next line feed; "--[[" is no different here.
      // The game's comments ("-- [12]") are short: one word, then a plain
      // loop, find their end sooner than a call.
      constexpr std::uint64_t kEach = 0x0101010101010101;
      const char* c = s_ + p_ + 2;
      const char* const e = s_ + n_;
      if (e - c >= 8) {
        const std::uint64_t x = word(c) ^ (kEach * '\n');
        if (const std::uint64_t z = (x - kEach) & ~x & (kEach * 0x80)) {
          p_ = static_cast<std::size_t>(c - s_) + static_cast<std::size_t>(std::countr_zero(z) / 8) + 1;
          continue;
        }
        c += 8;
      }
      const char* const near = e - c > 16 ? c + 16 : e;
      while (c < near && *c != '\n') ++c;
      if (c == near && c < e) {
        const void* nl = std::memchr(c, '\n', static_cast<std::size_t>(e - c));
        c = nl ? static_cast<const char*>(nl) : e;
      }
      p_ = c < e ? static_cast<std::size_t>(c - s_) + 1 : n_;
    }
  }

  std::string_view nameRun() {
    std::size_t b = p_;
    p_ = runOf(kName, p_);
    return {s_ + b, p_ - b};
  }

  // A text without escapes stays in the file; one with escapes is decoded
  // into the doc's own bytes.
  bool str(Span& out) {
    const std::size_t start = ++p_;  // past the opening quote
    p_ = textRun(p_);
    if (p_ < n_ && s_[p_] == '"') {
      out = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_ - start)};
      ++p_;
      return true;
    }
    const std::uint32_t off = ownOffset();
    std::string& o = st.own;
    const std::size_t before = o.size();
    std::size_t run = start;
    while (p_ < n_) {
      char c = s_[p_];
      if (c == '"') {
        o.append(s_ + run, p_ - run);
        ++p_;
        (void)ownOffset();
        out = {off, static_cast<std::uint32_t>(o.size() - before)};
        return true;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      o.append(s_ + run, p_ - run);
      if (++p_ >= n_) break;
      char e = s_[p_];
      if (e == 'n') {
        o += '\n';
        ++p_;
      } else if (e == 'r') {
        o += '\r';
        ++p_;
      } else if (e == 't') {
        o += '\t';
        ++p_;
      } else if (isDigit(e)) {
        unsigned v = 0;
        for (int k = 0; k < 3 && p_ < n_ && isDigit(s_[p_]); ++k) v = v * 10 + static_cast<unsigned>(s_[p_++] - '0');
        o += static_cast<char>(v % 256);
      } else {
        o += e;
        ++p_;
      }
      run = p_;
    }
    o.resize(before);
    return fail("lezáratlan szöveg");
  }

  // Past a text whose bytes nobody keeps: the same end and the same failure
  // as str(), without decoding.
  bool skipStr() {
    ++p_;  // past the opening quote
    for (;;) {
      p_ = textRun(p_);
      if (p_ >= n_) return fail("lezáratlan szöveg");
      if (s_[p_] == '"') {
        ++p_;
        return true;
      }
      p_ += 2;  // a backslash and the byte it hides
    }
  }

  // A number token from p_ on. The common form, digits with perhaps a
  // fraction, is read in the same pass that finds its end; anything else
  // goes through numberOf, which gives the same value for the common form.
  double number() {
    const std::size_t b = p_;
    std::size_t p = p_;
    const bool neg = s_[p] == '-';
    if (neg) ++p;
    std::uint64_t m = 0;
    const std::size_t d = p;
    while (p < n_ && isDigit(s_[p])) m = m * 10 + static_cast<unsigned>(s_[p++] - '0');
    std::size_t whole = p - d, frac = 0;
    if (whole > 0 && p < n_ && s_[p] == '.') {
      const std::size_t f = ++p;
      while (p < n_ && isDigit(s_[p])) m = m * 10 + static_cast<unsigned>(s_[p++] - '0');
      frac = p - f;
      if (frac == 0) p = f - 1;  // "1." goes the long way
    }
    if (whole > 0 && whole + frac <= 15 && (p >= n_ || !kNumber[static_cast<unsigned char>(s_[p])])) {
      p_ = p;
      double v = static_cast<double>(m) / kPow10[frac];
      return neg ? -v : v;
    }
    p_ = runOf(kNumber, b + 1);
    return numberOf(s_ + b, s_ + p_);
  }

  // One value, kept by `sh` when Keep; without Keep it is only read past,
  // with the same checks.
  template <bool Keep>
  bool value(int depth, Node& out, const SvShape* sh) {
    if (depth > kSvMaxDepth) return fail("túl mély");
    skip();
    if (atEnd()) return fail("váratlan vége");
    char c = cur();
    // Without Keep, `out` is left as it is: nobody reads it.
    if (c == '"') {
      if constexpr (Keep) {
        out.setKind(Kind::Text);
        return str(out.u.span);
      }
      return skipStr();
    }
    if (c == '-' || isDigit(c)) {
      // A number nobody keeps ends where number() would end it: its fast
      // form stops at the first byte that is no number byte.
      if constexpr (Keep) {
        out.setKind(Kind::Number);
        out.u.num = number();
      } else {
        p_ = runOf(kNumber, p_ + 1);
      }
      return true;
    }
    if (c == '{') return table<Keep>(depth + 1, out, sh);
    std::string_view w = nameRun();
    if (w.empty()) return fail("ismeretlen jel: " + quoteByte(static_cast<unsigned char>(c)));
    if constexpr (Keep) {
      if (w == "true" || w == "false") {
        out.setKind(Kind::Bool);
        out.u.flag = w == "true";
      } else {
        out.setKind(Kind::Null);
      }
    }
    return true;
  }

  bool keyLess(const Node& a, const Node& b) const { return svKeyCompare(st.keyOf(a), st.keyOf(b)) < 0; }

  // Sorts the items from base on by key (stable, so among equal keys the file
  // order survives), keeps the last of each key and moves them to the array.
  const std::vector<std::uint32_t>& byteOrder(std::size_t n) {
    if (byteOrder_.size() <= n) byteOrder_.resize(n + 1);
    std::vector<std::uint32_t>& order = byteOrder_[n];
    if (order.size() != n) {
      // Decimal texts in byte order are a walk of their digit tree, each
      // number before the numbers it is a prefix of: 1, 10, 100, ..., 11, ...
      order.clear();
      order.reserve(n);
      std::uint64_t x = 1;
      while (order.size() < n) {
        order.push_back(static_cast<std::uint32_t>(x - 1));
        if (x * 10 <= n) {
          x *= 10;
          continue;
        }
        // The next sibling, climbing up past each 9 or past the last number.
        while (x % 10 == 9 || x + 1 > n) x /= 10;
        ++x;
      }
    }
    return order;
  }

  // A table of positional items only: their keys are "1" .. "n" in file
  // order, so the sorted order is known without comparing.
  Span closeSequence(std::vector<Node>& items, std::size_t base) {
    const std::size_t k = items.size() - base;
    if (k < 10 || k > 65536) return close(items, base);
    const std::vector<std::uint32_t>& order = byteOrder(k);
    reordered_.resize(k);
    const Node* b = items.data() + base;
    for (std::size_t i = 0; i < k; ++i) reordered_[i] = b[order[i]];
    items.resize(base);
    return keep(reordered_.data(), k);
  }

  // Moves k items, sorted and each key once, to the node array.
  Span keep(const Node* b, std::size_t k) {
    if (st.nodes.size() + k > std::numeric_limits<std::uint32_t>::max()) {
      full_ = true;
      return {0, 0};
    }
    Span s{static_cast<std::uint32_t>(st.nodes.size()), static_cast<std::uint32_t>(k)};
    st.nodes.append(b, k);
    return s;
  }

  // close() for a table whose keys a shape names in ascending byte order:
  // their places sort the items as their bytes would.
  [[gnu::always_inline]] Span closeByRank(std::size_t base) {
    Node* b = scratch_.data() + base;
    std::uint32_t* r = ranks_.data() + base;
    std::size_t k = scratch_.size() - base;
    if (k > 32) return close(scratch_, base);  // only a file that repeats keys
    for (std::size_t i = 1; i < k; ++i) {
      if (r[i] >= r[i - 1]) continue;
      const Node e = b[i];
      const std::uint32_t x = r[i];
      std::size_t j = i;
      for (; j > 0 && x < r[j - 1]; --j) {
        b[j] = b[j - 1];
        r[j] = r[j - 1];
      }
      b[j] = e;
      r[j] = x;
    }
    std::size_t w = 0;
    for (std::size_t i = 0; i < k; ++i) {
      if (i + 1 < k && r[i + 1] == r[i]) continue;  // the last of a key wins
      b[w++] = b[i];
    }
    Span s = keep(b, w);
    scratch_.resize(base);
    return s;
  }

  Span close(std::vector<Node>& items, std::size_t base) {
    Node* b = items.data() + base;
    std::size_t k = items.size() - base;
    bool sorted = true;
    for (std::size_t i = 1; i < k && sorted; ++i) sorted = keyLess(b[i - 1], b[i]);
    if (!sorted) {
      // Most tables are small: an insertion sort spares them the buffer that
      // stable_sort allocates.
      if (k <= 32) {
        for (std::size_t i = 1; i < k; ++i) {
          if (!keyLess(b[i], b[i - 1])) continue;
          Node e = b[i];
          std::size_t j = i;
          for (; j > 0 && keyLess(e, b[j - 1]); --j) b[j] = b[j - 1];
          b[j] = e;
        }
      } else {
        std::stable_sort(b, b + k, [this](const Node& x, const Node& y) { return keyLess(x, y); });
      }
      std::size_t w = 0;
      for (std::size_t i = 0; i < k; ++i) {
        if (i + 1 < k && svKeyCompare(st.keyOf(b[i + 1]), st.keyOf(b[i])) == 0) continue;
        b[w++] = b[i];
      }
      k = w;
    }
    Span s = keep(b, k);
    items.resize(base);
    return s;
  }

  // The key text of a bracketed key; false for null and table keys, which
  // have none.
  bool keyText(const Node& k, Span& out) {
    switch (k.kind()) {
      case Kind::Text: out = k.u.span; return true;
      case Kind::Number: out = ownText(svNumberText(k.u.num)); return true;
      case Kind::Bool: {
        std::uint32_t& cached = k.u.flag ? trueKey_ : falseKey_;
        if (!cached) cached = ownText(k.u.flag ? "true" : "false").off;
        out = {cached, k.u.flag ? 4u : 5u};
        return true;
      }
      default: return false;
    }
  }

  template <bool Keep>
  bool table(int depth, Node& out, const SvShape* sh) {
    const std::size_t open = p_;
    ++p_;  // the opening brace
    const std::size_t base = scratch_.size();
    std::size_t counter = 0;
    bool sequence = true;  // positional items only
    const Span* names = nullptr;  // the shape's key names, once the first is kept
    for (;;) {
      skip();
      if (full_) return fail(kTooBig);
      if (atEnd()) return fail("lezáratlan tábla");
      char c = cur();
      if (c == '}') {
        ++p_;
        if constexpr (Keep) {
          out.setKind(Kind::Table);
          // Only a table that keeps every item has all of 1 .. n.
          if (sh->every) {
            out.u.span = sequence ? closeSequence(scratch_, base) : close(scratch_, base);
          } else {
            out.u.span = closeByRank(base);
          }
          ranks_.resize(base);
        }
        return true;
      }
      Node item;
      bool keep = Keep;
      if (c == '[') {
        ++p_;
        Node k;
        if (p_ < n_ && s_[p_] == '"' && depth <= kSvMaxDepth) {
          // The common key, a text right after the bracket: what value()
          // would read, without the way through it.
          k.setKind(Kind::Text);
          if (!(Keep ? str(k.u.span) : skipStr())) return false;
        } else if (!value<Keep>(depth, k, &kSvWhole)) {
          return false;
        }
        if constexpr (Keep) {
          Span key;
          keep = keyText(k, key);
          if (keep && key.len > kKeyLenMask) return fail(kKeyTooLong);
          if (keep) item.setKey(key);
        }
        sequence = false;
        // The game writes `] = ` between a key and its value.
        if (n_ - p_ > 4 && s_[p_] == ']' && s_[p_ + 1] == ' ' && s_[p_ + 2] == '=' && s_[p_ + 3] == ' ') {
          p_ += 4;
        } else {
          skip();
          if (atEnd() || cur() != ']') return fail("hiányzó ]");
          ++p_;
          skip();
          if (atEnd() || cur() != '=') return fail("hiányzó =");
          ++p_;
        }
      } else if (!kName[static_cast<unsigned char>(c)] || isDigit(c)) {
        // A text, number or table: a positional item, no name to try.
        if constexpr (Keep) item.setKey(counterKey(++counter));
      } else {
        const std::size_t at = p_;
        std::string_view w = nameRun();
        skip();
        if (!atEnd() && cur() == '=') {
          if (w.size() > kKeyLenMask) return fail(kKeyTooLong);
          if constexpr (Keep) item.setKey({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(w.size())});
          sequence = false;
          ++p_;
        } else {
          p_ = at;
          if constexpr (Keep) item.setKey(counterKey(++counter));
        }
      }
      const Child child = keep ? childOf(sh, st.keyOf(item)) : Child{nullptr, 0, -1};
      if (child.mark >= 0) [[unlikely]] {
        if (!markedValue(depth, item, child, open)) return false;
        continue;
      }
      if (child.shape) {
        if (!sh->every) {
          if (!names) names = namesOf(sh);
          item.setKey(names[child.rank]);
        }
        if (!value<true>(depth, item, child.shape)) return false;
        scratch_.push_back(item);
        ranks_.push_back(child.rank);
      } else if (!value<false>(depth, item, nullptr)) {
        return false;
      }
      skip();
      if (!atEnd() && (cur() == ',' || cur() == ';')) ++p_;
    }
  }

  // The value and separator of an item under a marked key, noting where
  // they lie; otherwise as in table(). The item's start is known where its
  // key is a text of the file's own bytes right after the bracket.
  [[gnu::noinline]] bool markedValue(int depth, Node& item, const Child& child, std::size_t holder) {
    const Span key = item.key();
    std::size_t itemAt = SvMark::kNone;
    if (key.off >= 2 && key.off + key.len < n_ && s_[key.off - 2] == '[' && s_[key.off - 1] == '"' &&
        s_[key.off + key.len] == '"')
      itemAt = key.off - 2;
    skip();
    const std::size_t valueAt = p_;
    if (!value<true>(depth, item, child.shape)) return false;
    scratch_.push_back(item);
    ranks_.push_back(child.rank);
    const std::size_t valueEnd = p_;
    skip();
    std::size_t sep = SvMark::kNone;
    if (!atEnd() && (cur() == ',' || cur() == ';')) sep = p_++;
    note(child.mark, {.seen = true, .item = itemAt, .valueEnd = valueEnd, .separator = sep, .holder = holder,
                      .open = item.kind() == Kind::Table ? valueAt : SvMark::kNone});
    return true;
  }

  Error run() {
    std::vector<Node> top;
    Error err;
    for (;;) {
      skip();
      if (atEnd()) break;
      const std::size_t at = p_;
      std::string_view name = nameRun();
      if (name.empty()) {
        err = Error::make("hibás sor");
        break;
      }
      skip();
      if (atEnd() || cur() != '=') {
        err = Error::make("hiányzó =");
        break;
      }
      ++p_;
      if (name.size() > kKeyLenMask) {
        err = Error::make(kKeyTooLong);
        break;
      }
      Node v;
      v.setKey({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(name.size())});
      const Child child = childOf(shape_, name);
      if (child.mark >= 0) skip();
      const std::size_t valueAt = p_;
      if (!(child.shape ? value<true>(0, v, child.shape) : value<false>(0, v, nullptr))) {
        err = Error::make(std::move(failure_));
        break;
      }
      if (child.mark >= 0) {
        note(child.mark, {.seen = true, .item = at, .valueEnd = p_, .open = v.kind() == Kind::Table ? valueAt : SvMark::kNone});
      }
      if (full_) {
        err = Error::make(kTooBig);
        break;
      }
      if (child.shape) top.push_back(v);
    }
    st.globals = close(top, 0);
    if (full_ && !err) err = Error::make(kTooBig);
    st.nodes.shrink();
    st.own.shrink_to_fit();
    st.ownBytes = st.own.data();
    st.items = st.nodes.data();
    return err;
  }
};

const Node SvDoc::Node::null{};

const SvShape kSvWhole{{}, &kSvWhole};

SvDoc::SvDoc() = default;
SvDoc::~SvDoc() = default;
SvDoc::SvDoc(SvDoc&&) noexcept = default;
SvDoc& SvDoc::operator=(SvDoc&&) noexcept = default;

SvDoc::Table SvDoc::globals() const {
  if (!s_) return Table(nullptr, &Node::null, 0);
  return Table(s_.get(), s_->items + s_->globals.off, s_->globals.len);
}

SvDocParse parseSVDoc(std::string_view text, const SvShape* shape, std::span<SvMark> marks) {
  SvDocParse r;
  for (SvMark& m : marks) m = SvMark{};
  if (text.size() > kMaxTextSize) {
    r.error = Error::make(kTooBig);
    return r;
  }
  try {
    r.doc.s_ = std::make_unique<SvDoc::Store>();
    SvDocBuilder b(*r.doc.s_, text, shape, marks);
    r.error = b.run();
    if (b.full_) r.doc.s_.reset();  // its offsets no longer hold
  } catch (const std::bad_alloc&) {
    r.doc.s_.reset();
    r.error = Error::make("nincs elég memória");
  }
  return r;
}

SvValue svValueOf(SvDoc::Value v) {
  if (const bool* b = v.boolean()) return SvValue(*b);
  if (const double* d = v.number()) return SvValue(*d);
  if (auto s = v.text()) return SvValue(*s);
  if (auto t = v.table()) return SvValue(svTableOf(*t));
  return SvValue();
}

SvTable svTableOf(const SvDoc::Table& t) {
  std::vector<SvEntry> items;
  items.reserve(t.size());
  for (const auto& e : t) items.push_back(SvEntry{std::string(e.key), svValueOf(e.value)});
  return SvTable::fromEntries(std::move(items));
}

}  // namespace vd
