#pragma once
// A parsed SavedVariables file in compact, read-only form: one flat array of
// items whose keys and texts point into the file's bytes (only texts with
// escapes and number keys get bytes of their own). It reads the same values
// as SvTable, in the same order, at a fraction of the memory and time; a
// whole SvTable is built only where something must be changed or kept.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "core/error.h"
#include "savedvars/value.h"

namespace vd {

struct SvDocParse;

// Where the last kept item under a marked key lies in the text, by the
// parser's own account: the bytes a caller may replace by another item with
// the same key without reading the file again.
struct SvMark {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  bool seen = false;
  std::size_t item = kNone;       // the item's first byte (its key)
  std::size_t valueEnd = kNone;   // past the value's last byte
  std::size_t separator = kNone;  // the "," or ";" after the item, if one follows
  std::size_t holder = kNone;     // the "{" of the table holding the item; kNone for a global
  std::size_t open = kNone;       // the value's "{" when it is a table
};

// The items of a file a reader needs. The parse still reads and checks every
// byte and fails exactly where a whole parse fails, but it keeps only the
// items on these paths: everything else reads as missing and costs neither
// memory nor sorting. A reader that asks for an item it did not name sees it
// as missing, so a shape names every key its reader looks at.
struct SvShape {
  struct Key {
    std::string_view name;
    const SvShape* shape;  // how the value under it is kept: &kSvWhole keeps all of it
    int mark = -1;         // when 0 or more: where the parse notes this item's bytes (SvMark)
  };
  std::span<const Key> keys;       // kept keys of a table, in ascending byte order
  const SvShape* every = nullptr;  // when set, every key of the table is kept by it
};

// The shape that keeps a whole value.
extern const SvShape kSvWhole;

class SvDoc {
 public:
  struct Node;
  struct Bytes;
  struct Store;
  class Table;
  struct Entry;

  // One value: the same questions as SvValue asks, answered from the doc.
  class Value {
   public:
    Value();  // null
    Value(const Bytes* s, const Node* n) : s_(s), n_(n) {}
    bool isNull() const;
    const bool* boolean() const;
    const double* number() const;
    std::optional<std::string_view> text() const;
    std::optional<Table> table() const;

   private:
    const Bytes* s_;
    const Node* n_;
  };

  // A table's items in ascending byte order of their keys, each key once.
  class Table {
   public:
    Table(const Bytes* s, const Node* first, std::size_t size) : s_(s), first_(first), size_(size) {}
    std::optional<Value> find(std::string_view key) const;
    Value get(std::string_view key) const;  // a null value when missing
    // get() for each of `keys`, which come in ascending byte order, in one
    // walk over the items: out[i] is the value under keys[i].
    template <std::size_t N>
    std::array<Value, N> getSorted(const std::array<std::string_view, N>& keys) const {
      std::array<Value, N> out;
      getSorted(keys.data(), N, out.data());
      return out;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      iterator(const Bytes* s, const Node* n) : s_(s), n_(n) {}
      Entry operator*() const;
      iterator& operator++();
      friend bool operator==(const iterator& a, const iterator& b) { return a.n_ == b.n_; }

     private:
      const Bytes* s_;
      const Node* n_;
    };
    iterator begin() const;
    iterator end() const;

   private:
    void getSorted(const std::string_view* keys, std::size_t n, Value* out) const;
    const Bytes* s_;
    const Node* first_;
    std::size_t size_;
  };

  struct Entry {
    std::string_view key;
    Value value;
  };

  SvDoc();
  ~SvDoc();
  SvDoc(SvDoc&&) noexcept;
  SvDoc& operator=(SvDoc&&) noexcept;

  // The assigned globals by name; views stay valid while this doc and the
  // text it was read from live.
  Table globals() const;

 private:
  friend struct SvDocBuilder;
  friend SvDocParse parseSVDoc(std::string_view text, const SvShape* shape, std::span<SvMark> marks);
  std::unique_ptr<Store> s_;
};

// The layout the readers above walk, here so that their small steps compile
// inline into the loops that call them; the parse that fills it lives in
// doc.cpp.

// Byte order of two keys. Keys are short: a plain loop beats a call to memcmp.
inline int svKeyCompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Key and text bytes are addressed by one 32-bit offset: below the text's size
// they are the file's own bytes, above it bytes the doc decoded itself. The
// kind rides in the top bits of the key's length, so an item takes 16 bytes.
struct SvDoc::Node {
  enum class Kind : std::uint8_t { Null, Bool, Number, Text, Table };
  struct Span {
    std::uint32_t off, len;
  };
  static constexpr std::uint32_t kKeyLenMask = (1u << 29) - 1;
  static const Node null;  // what a missing value points at

  std::uint32_t keyOff = 0;
  std::uint32_t keyBits = 0;  // key length, kind << 29
  union {
    double num;
    bool flag;
    Span span;  // Text: its bytes; Table: its items in the node array
  } u{.span = {0, 0}};

  Kind kind() const { return static_cast<Kind>(keyBits >> 29); }
  void setKind(Kind k) { keyBits = (keyBits & kKeyLenMask) | (static_cast<std::uint32_t>(k) << 29); }
  Span key() const { return {keyOff, keyBits & kKeyLenMask}; }
  std::uint32_t keyLength() const { return keyBits & kKeyLenMask; }
  // The builder refuses a longer key first (a key of 512 MiB or more).
  void setKey(Span s) {
    keyOff = s.off;
    keyBits = (keyBits & ~kKeyLenMask) | s.len;
  }
};

// Where a finished doc's bytes and items lie.
struct SvDoc::Bytes {
  const char* text = nullptr;
  std::size_t textSize = 0;
  const char* ownBytes = nullptr;  // the doc's decoded bytes, from offset textSize on
  const Node* items = nullptr;

  const char* at(std::uint32_t off) const { return off < textSize ? text + off : ownBytes + (off - textSize); }
  std::string_view textOf(Node::Span s) const { return {at(s.off), s.len}; }
  std::string_view keyOf(const Node& n) const { return textOf(n.key()); }
};

inline SvDoc::Value::Value() : s_(nullptr), n_(&Node::null) {}
inline bool SvDoc::Value::isNull() const { return n_->kind() == Node::Kind::Null; }
inline const bool* SvDoc::Value::boolean() const { return n_->kind() == Node::Kind::Bool ? &n_->u.flag : nullptr; }
inline const double* SvDoc::Value::number() const {
  return n_->kind() == Node::Kind::Number ? &n_->u.num : nullptr;
}
inline std::optional<std::string_view> SvDoc::Value::text() const {
  if (n_->kind() != Node::Kind::Text) return std::nullopt;
  return s_->textOf(n_->u.span);
}
inline std::optional<SvDoc::Table> SvDoc::Value::table() const {
  if (n_->kind() != Node::Kind::Table) return std::nullopt;
  return Table(s_, s_->items + n_->u.span.off, n_->u.span.len);
}

inline std::optional<SvDoc::Value> SvDoc::Table::find(std::string_view key) const {
  if (size_ <= 16) {
    // Small tables, the most common: a scan that mostly stops at the length.
    for (const Node* it = first_; it != first_ + size_; ++it) {
      if (it->keyLength() == key.size() && svKeyCompare(s_->keyOf(*it), key) == 0) return Value(s_, it);
    }
    return std::nullopt;
  }
  const Node* lo = first_;
  std::size_t n = size_;
  while (n > 0) {
    std::size_t half = n / 2;
    int c = svKeyCompare(s_->keyOf(lo[half]), key);
    if (c == 0) return Value(s_, lo + half);
    if (c < 0) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return std::nullopt;
}

inline SvDoc::Value SvDoc::Table::get(std::string_view key) const {
  auto v = find(key);
  return v ? *v : Value(s_, &Node::null);
}

inline void SvDoc::Table::getSorted(const std::string_view* keys, std::size_t n, Value* out) const {
  const Node* it = first_;
  const Node* const end = first_ + size_;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = Value(s_, &Node::null);
    for (; it != end; ++it) {
      int c = svKeyCompare(s_->keyOf(*it), keys[i]);
      if (c < 0) continue;
      if (c == 0) out[i] = Value(s_, it++);
      break;
    }
  }
}

inline SvDoc::Entry SvDoc::Table::iterator::operator*() const { return Entry{s_->keyOf(*n_), Value(s_, n_)}; }
inline SvDoc::Table::iterator& SvDoc::Table::iterator::operator++() {
  ++n_;
  return *this;
}
inline SvDoc::Table::iterator SvDoc::Table::begin() const { return {s_, first_}; }
inline SvDoc::Table::iterator SvDoc::Table::end() const { return {s_, first_ + size_}; }

struct SvDocParse {
  // Each assigned global; on failure, those before the failing statement,
  // none when the file is beyond what the index addresses or memory ran out.
  SvDoc doc;
  Error error;  // no error, or one of the reader's fixed Hungarian messages
};

// Reads a whole file's text by the rules of parseSV (reader.h). The doc
// points into `text`: keep the text alive and unchanged while using it.
// `shape` names the globals kept (see SvShape); nullptr keeps them all.
// `marks[k]` gets the place of the last kept item under a key with mark k.
SvDocParse parseSVDoc(std::string_view text, const SvShape* shape = nullptr, std::span<SvMark> marks = {});

// An owning copy of a value or table of the doc.
SvValue svValueOf(SvDoc::Value v);
SvTable svTableOf(const SvDoc::Table& t);

}  // namespace vd
