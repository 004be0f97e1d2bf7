#pragma once
// A parsed SavedVariables file in compact, read-only form: one flat array of
// items whose keys and texts point into the file's bytes (only texts with
// escapes and number keys get bytes of their own). It reads the same values
// as SvTable, in the same order, at a fraction of the memory and time; a
// whole SvTable is built only where something must be changed or kept.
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
  struct Store;
  class Table;
  struct Entry;

  // One value: the same questions as SvValue asks, answered from the doc.
  class Value {
   public:
    Value();  // null
    Value(const Store* s, const Node* n) : s_(s), n_(n) {}
    bool isNull() const;
    const bool* boolean() const;
    const double* number() const;
    std::optional<std::string_view> text() const;
    std::optional<Table> table() const;

   private:
    const Store* s_;
    const Node* n_;
  };

  // A table's items in ascending byte order of their keys, each key once.
  class Table {
   public:
    Table(const Store* s, const Node* first, std::size_t size) : s_(s), first_(first), size_(size) {}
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
      iterator(const Store* s, const Node* n) : s_(s), n_(n) {}
      Entry operator*() const;
      iterator& operator++();
      friend bool operator==(const iterator& a, const iterator& b) { return a.n_ == b.n_; }

     private:
      const Store* s_;
      const Node* n_;
    };
    iterator begin() const;
    iterator end() const;

   private:
    void getSorted(const std::string_view* keys, std::size_t n, Value* out) const;
    const Store* s_;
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
