#pragma once
// The value model of SavedVariables data: null, bool, double, text and table
// (a map from text key to value, sequences under the keys "1", "2", ...).
// The reader never makes lists; SvList exists only for values that arrive as
// JSON arrays and are written back as Lua sequences (see people.h).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vd {

class SvValue;
struct SvEntry;

// A table: entries kept in ascending byte order of their keys, each key once.
// Flat storage keeps big files within a few times their size in memory.
class SvTable {
 public:
  // Defined where SvEntry is complete, as every compiler requires.
  SvTable();
  ~SvTable();
  SvTable(const SvTable&);
  SvTable(SvTable&&) noexcept;
  SvTable& operator=(const SvTable&);
  SvTable& operator=(SvTable&&) noexcept;
  // From entries in file order; a key given twice keeps the later value.
  static SvTable fromEntries(std::vector<SvEntry> entries);

  // The value under key, or nullptr. A key present with a null value gives a
  // pointer to that null.
  const SvValue* find(std::string_view key) const;
  SvValue* find(std::string_view key);
  // The value under key, or a null value when missing.
  const SvValue& get(std::string_view key) const;
  // Sets key to v, replacing an earlier value.
  void set(std::string key, SvValue v);
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  // Iteration in ascending byte order of the keys.
  std::vector<SvEntry>::const_iterator begin() const;
  std::vector<SvEntry>::const_iterator end() const;

  friend bool operator==(const SvTable& a, const SvTable& b);

 private:
  std::vector<SvEntry> items_;
};

using SvList = std::vector<SvValue>;

class SvValue {
 public:
  SvValue() = default;  // null
  SvValue(std::nullptr_t) {}
  SvValue(bool b) : v_(b) {}
  SvValue(double d) : v_(d) {}
  SvValue(std::string s) : v_(std::move(s)) {}
  SvValue(std::string_view s) : v_(std::string(s)) {}
  SvValue(const char* s) : v_(std::string(s)) {}
  SvValue(SvTable t) : v_(std::move(t)) {}
  SvValue(SvList l) : v_(std::move(l)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  // Each gives nullptr when the value is of another kind, so a consumer
  // treats a wrong kind exactly like a missing key.
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const double* number() const { return std::get_if<double>(&v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }
  const SvTable* table() const { return std::get_if<SvTable>(&v_); }
  SvTable* table() { return std::get_if<SvTable>(&v_); }
  const SvList* list() const { return std::get_if<SvList>(&v_); }

  friend bool operator==(const SvValue& a, const SvValue& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, double, std::string, SvTable, SvList> v_;
};

struct SvEntry {
  std::string key;
  SvValue value;
  friend bool operator==(const SvEntry&, const SvEntry&) = default;
};

inline std::size_t SvTable::size() const { return items_.size(); }
inline bool SvTable::empty() const { return items_.empty(); }
inline std::vector<SvEntry>::const_iterator SvTable::begin() const { return items_.begin(); }
inline std::vector<SvEntry>::const_iterator SvTable::end() const { return items_.end(); }

// JSON -> value: objects become tables, arrays lists, numbers doubles.
// Values nested deeper than kSvJsonDepth levels become null: a file can hold
// at most 40 levels anyway, and this keeps hostile input off the stack.
inline constexpr int kSvJsonDepth = 200;
SvValue svFromJson(const Json& j);
// Value -> JSON: tables become objects (keys sorted), lists arrays, whole
// numbers JSON integers; a non-finite number becomes null. Compare tables of
// both origins in this form: svToJson(svFromJson(j)) for JSON from outside.
Json svToJson(const SvValue& v);
Json svToJson(const SvTable& t);

// The value as the reader gets it back once written to a file: lists become
// sequences (keys "1", "2", ...) and non-finite numbers null. Compare a table
// from the server with a file's table in this form.
SvValue svAsRead(const SvValue& v);

// The text of a number the way keys and written numbers use it: the shortest
// fixed-point form without exponent that reads back as the same double
// (1 -> "1", 2.5 -> "2.5", 1e21 -> "1" and 21 zeros, -0 -> "-0").
std::string svNumberText(double d);

}  // namespace vd
