/*
 * Implements the table and value model of savedvars/value.h: a table is a vector of entries kept
 * sorted by key with each key once, so lookups, sets and erases use binary search. fromEntries
 * sets up that order for any input, and set keeps it. Values come from JSON through a
 * depth-limited recursion, and svToJson and svAsRead walk tables and lists recursively, so values
 * of either origin can be compared in one form.
 */
#include "savedvars/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vd {

namespace {

bool keyLess(const SvEntry& a, const SvEntry& b) { return a.key < b.key; }

// A single static null lets get() return a reference for a missing key without storing or
// allocating anything.
const SvValue& nullValue() {
  static const SvValue null;
  return null;
}

// The root is at depth 0 and its children at depth 1. Anything past kSvJsonDepth becomes null
// instead of recursing further. JSON null and any other kind fall to the default case and become
// null too.
SvValue fromJson(const Json& j, int depth) {
  if (depth > kSvJsonDepth) return {};
  switch (j.type()) {
    case Json::value_t::boolean: return SvValue(j.get<bool>());
    case Json::value_t::number_integer: return SvValue(static_cast<double>(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return SvValue(static_cast<double>(j.get<std::uint64_t>()));
    case Json::value_t::number_float: return SvValue(j.get<double>());
    case Json::value_t::string: return SvValue(j.get_ref<const std::string&>());
    case Json::value_t::object: {
      std::vector<SvEntry> items;
      items.reserve(j.size());
      for (const auto& [k, v] : j.items()) items.push_back(SvEntry{k, fromJson(v, depth + 1)});
      return SvValue(SvTable::fromEntries(std::move(items)));
    }
    case Json::value_t::array: {
      SvList l;
      l.reserve(j.size());
      for (const auto& v : j) l.push_back(fromJson(v, depth + 1));
      return SvValue(std::move(l));
    }
    default: return {};
  }
}

}  // namespace

SvTable::SvTable() = default;
SvTable::~SvTable() = default;
SvTable::SvTable(const SvTable&) = default;
SvTable::SvTable(SvTable&&) noexcept = default;
SvTable& SvTable::operator=(const SvTable&) = default;
SvTable& SvTable::operator=(SvTable&&) noexcept = default;

SvTable SvTable::fromEntries(std::vector<SvEntry> entries) {
  SvTable t;
  // Strictly ascending input has no duplicates, so it skips both the sort and the compaction.
  bool strictlySorted = true;
  for (std::size_t i = 1; i < entries.size() && strictlySorted; ++i)
    strictlySorted = entries[i - 1].key < entries[i].key;
  if (!strictlySorted) {
    // Stable, so among equal keys the file order survives and the last wins.
    // Most tables are small: an insertion sort spares them the buffer that
    // stable_sort allocates.
    if (entries.size() <= 32) {
      for (std::size_t i = 1; i < entries.size(); ++i) {
        // Only an entry strictly less than its predecessor moves, and it moves past strictly
        // greater keys only, so equal keys keep their file order.
        if (!keyLess(entries[i], entries[i - 1])) continue;
        SvEntry e = std::move(entries[i]);
        std::size_t j = i;
        for (; j > 0 && keyLess(e, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
        entries[j] = std::move(e);
      }
    } else {
      std::stable_sort(entries.begin(), entries.end(), keyLess);
    }
    // An entry is kept only when the next key differs, so the last of a run of equal keys
    // survives. For example, b=1, a=2, b=3 sorts to a=2, b=1, b=3 and compacts to a=2, b=3.
    std::size_t w = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
      if (w != i) entries[w] = std::move(entries[i]);
      ++w;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(w), entries.end());
  }
  t.items_ = std::move(entries);
  return t;
}

const SvValue* SvTable::find(std::string_view key) const {
  // Binary search, valid only because items_ stays sorted with unique keys.
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const SvEntry& e, std::string_view k) { return e.key < k; });
  return it != items_.end() && it->key == key ? &it->value : nullptr;
}

SvValue* SvTable::find(std::string_view key) {
  // Delegates to the const find. The pointer refers into this object's own items_, which the
  // non-const caller may change.
  return const_cast<SvValue*>(std::as_const(*this).find(key));  // NOLINT: same storage
}

const SvValue& SvTable::get(std::string_view key) const {
  const SvValue* v = find(key);
  return v ? *v : nullValue();
}

void SvTable::set(std::string key, SvValue v) {
  // Inserting at the lower_bound position keeps the order, at the cost of shifting the later
  // entries.
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const SvEntry& e, const std::string& k) { return e.key < k; });
  if (it != items_.end() && it->key == key)
    it->value = std::move(v);
  else
    items_.insert(it, SvEntry{std::move(key), std::move(v)});
}

bool SvTable::erase(std::string_view key) {
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const SvEntry& e, std::string_view k) { return e.key < k; });
  // A missing key returns false and leaves the table unchanged.
  if (it == items_.end() || it->key != key) return false;
  items_.erase(it);
  return true;
}

// Both sides are sorted with unique keys, so equal contents give equal vectors.
bool operator==(const SvTable& a, const SvTable& b) { return a.items_ == b.items_; }

SvValue svFromJson(const Json& j) { return fromJson(j, 0); }

Json svToJson(const SvTable& t) {
  Json o = Json::object();
  for (const auto& e : t) o[e.key] = svToJson(e.value);
  return o;
}

Json svToJson(const SvValue& v) {
  if (const bool* b = v.boolean()) return *b;
  if (const double* d = v.number()) {
    // NaN and infinities have no JSON form.
    if (!std::isfinite(*d)) return nullptr;
    // Whole numbers as JSON integers, as the server writes them, so equal
    // tables encode to equal text whichever side they came from.
    if (*d == std::trunc(*d) && std::fabs(*d) < 9007199254740992.0 && !(*d == 0 && std::signbit(*d)))
      return static_cast<std::int64_t>(*d);
    return *d;
  }
  if (const std::string* s = v.text()) return *s;
  if (const SvTable* t = v.table()) return svToJson(*t);
  if (const SvList* l = v.list()) {
    Json a = Json::array();
    for (const auto& x : *l) a.push_back(svToJson(x));
    return a;
  }
  return nullptr;
}

SvValue svAsRead(const SvValue& v) {
  if (const double* d = v.number()) return std::isfinite(*d) ? v : SvValue();
  if (const SvTable* t = v.table()) {
    std::vector<SvEntry> items;
    items.reserve(t->size());
    for (const auto& e : *t) items.push_back(SvEntry{e.key, svAsRead(e.value)});
    return SvValue(SvTable::fromEntries(std::move(items)));
  }
  if (const SvList* l = v.list()) {
    std::vector<SvEntry> items;
    items.reserve(l->size());
    // Element 0 gets key "1". fromEntries orders keys by bytes, so "10" comes before "2".
    for (std::size_t i = 0; i < l->size(); ++i) items.push_back(SvEntry{std::to_string(i + 1), svAsRead((*l)[i])});
    return SvValue(SvTable::fromEntries(std::move(items)));
  }
  return v;
}

std::string svNumberText(double d) {
  // Wide enough for the longest fixed form of any double (denormals).
  char buf[400];
  // With no precision given, fixed to_chars writes the shortest digits that read back as the same
  // double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace vd
