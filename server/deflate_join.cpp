#include "server/deflate_join.h"

#include <array>
#include <cstring>
#include <vector>

namespace vd {

namespace {

// Reads bits first to last, each byte from its lowest bit, as deflate packs them.
class Bits {
 public:
  explicit Bits(const std::string& s)
      : p_(reinterpret_cast<const unsigned char*>(s.data())), size_(s.size()), bits_(s.size() * 8) {
    // The last bytes again, with slack after them, so that a peek near or
    // past the end reads zeros.
    tailAt_ = size_ > 8 ? size_ - 8 : 0;
    tail_.assign(p_ + tailAt_, p_ + size_);
    tail_.resize(tail_.size() + 64, 0);
  }
  std::uint32_t peek(int k) const {
    std::size_t byte = pos_ >> 3;
    std::uint64_t w = 0;
    if (byte + 8 <= size_) std::memcpy(&w, p_ + byte, 8);
    else if (byte - tailAt_ + 8 <= tail_.size()) std::memcpy(&w, tail_.data() + (byte - tailAt_), 8);
    return static_cast<std::uint32_t>((w >> (pos_ & 7)) & ((std::uint64_t{1} << k) - 1));
  }
  void skip(int k) { pos_ += static_cast<std::size_t>(k); }
  std::uint32_t take(int k) {
    std::uint32_t v = peek(k);
    skip(k);
    return v;
  }
  void toByte() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
  std::size_t pos() const { return pos_; }
  bool over() const { return pos_ > bits_; }

 private:
  const unsigned char* p_;
  std::size_t size_, bits_, pos_ = 0;
  std::vector<unsigned char> tail_;
  std::size_t tailAt_;
};

// A canonical Huffman code as a table indexed by the next maxLen bits.
// Each entry holds the symbol << 4 | the code's length; 0 marks no code.
struct Code {
  std::vector<std::uint16_t> table;
  int maxLen = 0;

  bool build(const std::uint8_t* lens, int n) {
    int count[16] = {};
    maxLen = 0;
    for (int i = 0; i < n; ++i) {
      ++count[lens[i]];
      if (lens[i] > maxLen) maxLen = lens[i];
    }
    if (maxLen == 0) {  // no symbol at all: any use is an error
      maxLen = 1;
      table.assign(2, 0);
      return true;
    }
    count[0] = 0;
    int next[16] = {};
    for (int len = 1, code = 0; len <= 15; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
      if (code + count[len] > (1 << len)) return false;  // over-full
    }
    table.assign(std::size_t{1} << maxLen, 0);
    for (int sym = 0; sym < n; ++sym) {
      int len = lens[sym];
      if (len == 0) continue;
      int code = next[len]++;
      int rev = 0;
      for (int i = 0; i < len; ++i) rev |= ((code >> i) & 1) << (len - 1 - i);
      auto entry = static_cast<std::uint16_t>(sym << 4 | len);
      for (std::size_t at = static_cast<std::size_t>(rev); at < table.size(); at += std::size_t{1} << len)
        table[at] = entry;
    }
    return true;
  }
  // The next symbol, or -1.
  int next(Bits& in) const {
    std::uint16_t e = table[in.peek(maxLen)];
    if (e == 0) return -1;
    in.skip(e & 15);
    return e >> 4;
  }
};

constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kLenOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

Error bad() { return Error::make("deflate: not a well-formed stream"); }

// Walks one compressed block's symbols to its end-of-block code.
Error walkCodes(Bits& in, const Code& lit, const Code& dist) {
  for (;;) {
    int sym = lit.next(in);
    if (sym < 0 || in.over()) return bad();
    if (sym < 256) continue;
    if (sym == 256) return {};
    if (sym > 285) return bad();
    in.skip(kLenExtra[static_cast<std::size_t>(sym - 257)]);
    int d = dist.next(in);
    if (d < 0 || d >= 30) return bad();
    in.skip(kDistExtra[static_cast<std::size_t>(d)]);
  }
}

Error dynamicCodes(Bits& in, Code& lit, Code& dist) {
  const int nlit = static_cast<int>(in.take(5)) + 257, ndist = static_cast<int>(in.take(5)) + 1;
  const int nlen = static_cast<int>(in.take(4)) + 4;
  std::uint8_t lenLens[19] = {};
  for (int i = 0; i < nlen; ++i) lenLens[kLenOrder[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(in.take(3));
  Code lenCode;
  if (!lenCode.build(lenLens, 19)) return bad();
  std::uint8_t lens[286 + 30] = {};
  for (int i = 0; i < nlit + ndist;) {
    int sym = lenCode.next(in);
    if (sym < 0 || in.over()) return bad();
    int repeat = 1;
    std::uint8_t value = static_cast<std::uint8_t>(sym);
    if (sym == 16) {
      if (i == 0) return bad();
      value = lens[i - 1];
      repeat = 3 + static_cast<int>(in.take(2));
    } else if (sym == 17) {
      value = 0;
      repeat = 3 + static_cast<int>(in.take(3));
    } else if (sym == 18) {
      value = 0;
      repeat = 11 + static_cast<int>(in.take(7));
    }
    if (i + repeat > nlit + ndist) return bad();
    while (repeat-- > 0) lens[i++] = value;
  }
  if (nlit > 286 || ndist > 30) return bad();
  if (!lit.build(lens, nlit) || !dist.build(lens + nlit, ndist)) return bad();
  return {};
}

}  // namespace

Error makeJoinable(std::string& piece) {
  Bits in(piece);
  Code lit, dist;
  for (;;) {
    const std::size_t header = in.pos();
    const bool final = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (type == 0) {
      in.toByte();
      std::uint32_t len = in.take(16), nlen = in.take(16);
      if ((len ^ 0xFFFF) != nlen) return bad();
      in.skip(static_cast<int>(len) * 8);
    } else if (type == 1) {
      static const auto fixed = [] {
        std::pair<Code, Code> c;
        std::uint8_t l[288], d[30];
        for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::memset(d, 5, sizeof d);
        c.first.build(l, 288);
        c.second.build(d, 30);
        return c;
      }();
      if (Error e = walkCodes(in, fixed.first, fixed.second)) return e;
    } else if (type == 2) {
      if (Error e = dynamicCodes(in, lit, dist)) return e;
      if (Error e = walkCodes(in, lit, dist)) return e;
    } else {
      return bad();
    }
    if (in.over()) return bad();
    if (!final) continue;
    // Not final any more; the bits after its end are cleared, then an empty
    // stored block (three zero bits, zeros to the byte, 00 00 FF FF) ends the
    // piece on a byte.
    piece[header >> 3] = static_cast<char>(static_cast<unsigned char>(piece[header >> 3]) & ~(1u << (header & 7)));
    const std::size_t end = in.pos(), used = end % 8;
    piece.resize(end / 8 + (used ? 1 : 0));
    if (used) piece.back() = static_cast<char>(static_cast<unsigned char>(piece.back()) & ((1u << used) - 1));
    if (used == 0 || used > 5) piece.push_back('\0');  // the three bits need a byte of their own
    piece.append("\x00\x00\xff\xff", 4);
    return {};
  }
}

}  // namespace vd
