#include "savedvars/sessions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/activity_log.h"
#include "core/files.h"
#include "savedvars/doc.h"

namespace vd {

namespace {

// Readers that treat a value of the wrong kind as missing. Each works on
// both trees: the owning SvTable and the compact SvDoc::Table.
template <class T>
auto sub(const T& t, std::string_view k) {
  return t.get(k).table();
}

// get() for each of `keys` (in ascending byte order): the compact doc finds
// them all in one walk over its sorted items.
template <class T, std::size_t N>
auto fieldsOf(const T& t, const std::array<std::string_view, N>& keys) {
  if constexpr (std::is_same_v<T, SvDoc::Table>) {
    return t.getSorted(keys);
  } else {
    std::array<const SvValue*, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = &t.get(keys[i]);
    return out;
  }
}
template <class V>
const auto& valueOf(const V& v) {
  if constexpr (std::is_pointer_v<V>) return *v;
  else return v;
}
template <class V>
double numOf(const V& v) {
  const double* d = valueOf(v).number();
  return d ? *d : 0;
}
template <class V>
std::string_view textOf(const V& v) {
  auto s = valueOf(v).text();
  return s ? std::string_view(*s) : std::string_view();
}
template <class V>
bool flagOf(const V& v) {
  const bool* b = valueOf(v).boolean();
  return b && *b;
}

// The entries "1" .. size of a sequence, absent ones as null.
template <class T, class F>
void eachInSequence(const T& seq, F&& f) {
  char buf[24];
  for (std::size_t i = 1; i <= seq.size(); ++i) {
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    f(seq.get(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))));
  }
}

template <class T>
std::string placeOf(const T& zones) {
  std::string place;
  if (zones) {
    eachInSequence(*zones, [&](const auto& z) {
      auto zt = z.table();
      if (!place.empty() || !zt) return;
      static constexpr std::array<std::string_view, 2> kKeys = {"instance", "instanceType"};
      auto f = fieldsOf(*zt, kKeys);
      std::string_view type = textOf(f[1]);
      std::string_view name = textOf(f[0]);
      if ((type == "party" || type == "raid") && !name.empty()) place = name;
    });
  }
  return place;
}

template <class T>
int runsOf(const T& visits) {
  int runs = 0;
  if (visits) {
    double prevId = -1, prevLeave = 0;
    eachInSequence(*visits, [&](const auto& v) {
      auto vt = v.table();
      if (!vt) return;
      static constexpr std::array<std::string_view, 3> kKeys = {"enter", "id", "leave"};
      auto f = fieldsOf(*vt, kKeys);
      double id = numOf(f[1]);
      double enter = numOf(f[0]);
      if (id != prevId || prevLeave == 0 || enter - prevLeave > 1800) ++runs;
      prevId = id;
      prevLeave = numOf(f[2]);
    });
  }
  return runs;
}

Json asJson(const SvValue& v) { return svToJson(v); }
Json asJson(const SvDoc::Value& v) { return svToJson(svValueOf(v)); }

// A value's kind and content, which tell it apart from any value of another
// kind or content. Game text is bytes, not UTF-8, so no JSON form is used for
// texts; they are compared where they lie, without copies.
struct Ident {
  char tag = 'z';          // 's' text, 'n' number, 't'/'f' booleans, 'z' null, 'o' table
  std::uint64_t bits = 0;  // a number's bits: two numbers written alike are the same double
  std::string_view body;   // a text, or a table's encoding
  friend bool operator==(const Ident& a, const Ident& b) {
    return a.tag == b.tag && a.bits == b.bits && a.body == b.body;
  }
  friend bool operator<(const Ident& a, const Ident& b) {
    return std::tie(a.tag, a.bits, a.body) < std::tie(b.tag, b.bits, b.body);
  }
};

// `tables` keeps the encodings of table values (rare) while they are compared.
template <class V>
Ident identity(const V& v, std::forward_list<std::string>& tables) {
  if (auto s = v.text()) return {'s', 0, std::string_view(*s)};
  if (const double* d = v.number()) return {'n', std::bit_cast<std::uint64_t>(*d), {}};  // 0 and -0 differ
  if (const bool* b = v.boolean()) return {*b ? 't' : 'f', 0, {}};
  if (v.isNull()) return {};
  // The lossy encoding never throws.
  return {'o', 0, tables.emplace_front(jsonEncode(asJson(v)))};
}

template <class T>
int killsOf(const T& enc) {
  static constexpr std::array<std::string_view, 3> kKeys = {"id", "name", "success"};
  std::vector<std::pair<Ident, Ident>> killed;
  std::forward_list<std::string> tables;  // allocates nothing while empty
  if (enc) {
    killed.reserve(enc->size());
    for (const auto& e : *enc) {
      auto et = e.value.table();
      if (!et) continue;
      auto f = fieldsOf(*et, kKeys);
      if (!flagOf(f[2])) continue;
      killed.emplace_back(identity(valueOf(f[0]), tables), identity(valueOf(f[1]), tables));
    }
  }
  std::sort(killed.begin(), killed.end());
  return static_cast<int>(std::unique(killed.begin(), killed.end()) - killed.begin());
}

template <class T>
std::vector<svSession> sessionsIn(const T& top) {
  std::vector<svSession> out;
  auto db = sub(top, "ValdrakeDB");
  if (!db) db = sub(top, "BrackwenStatsDB");
  if (!db) return out;
  auto sessions = sub(*db, "sessions");
  if (!sessions) return out;
  // A session's fields in byte order of their keys.
  static constexpr std::array<std::string_view, 10> kKeys = {
      "code", "encounters", "instances", "shared", "skip", "startLocal", "stop", "stopLocal", "training", "zones"};
  enum { kCode, kEncounters, kInstances, kShared, kSkip, kStartLocal, kStop, kStopLocal, kTraining, kZones };
  // At most one session per item: the list never moves while it fills.
  out.reserve(sessions->size());
  for (const auto& e : *sessions) {
    auto s = e.value.table();
    if (!s) continue;
    auto f = fieldsOf(*s, kKeys);
    const double start = numOf(f[kStartLocal]);
    if (start == 0) continue;
    svSession r;
    r.Start = start;
    r.Stop = numOf(f[kStopLocal]);
    r.Stopped = !valueOf(f[kStop]).isNull();
    r.Code = textOf(f[kCode]);
    r.Shared = flagOf(f[kShared]);
    r.Skip = flagOf(f[kSkip]);
    r.Training = flagOf(f[kTraining]);
    r.Place = placeOf(valueOf(f[kZones]).table());
    r.Runs = runsOf(valueOf(f[kInstances]).table());
    if (r.Runs == 0 && !r.Place.empty()) r.Runs = 1;
    r.Kills = killsOf(valueOf(f[kEncounters]).table());
    out.push_back(std::move(r));
  }
  auto before = [](const svSession& a, const svSession& b) {
    return std::tie(a.Start, a.Stop, a.Code) < std::tie(b.Start, b.Stop, b.Code);
  };
  if (std::is_sorted(out.begin(), out.end(), before)) return out;
  // Sorting positions and moving each session once spares the sort the
  // moves of whole sessions. The sessions move in place, along the cycles of
  // the order, so no second list is filled.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(out[a], out[b]); });
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    svSession first = std::move(out[i]);
    std::size_t j = i;
    // Place j takes the session at order[j], which has not moved yet.
    while (order[j] != i) {
      const std::size_t k = order[j];
      out[j] = std::move(out[k]);
      order[j] = j;
      j = k;
    }
    out[j] = std::move(first);
    order[j] = j;
  }
  return out;
}

// What the readers above look at, and nothing else: a file's other items
// (the events, the people table) are checked but not kept.
using Key = SvShape::Key;
constexpr const SvShape* kAll = &kSvWhole;
constexpr Key kZoneKeys[] = {{"instance", kAll}, {"instanceType", kAll}};
constexpr Key kVisitKeys[] = {{"enter", kAll}, {"id", kAll}, {"leave", kAll}};
constexpr Key kFightKeys[] = {{"id", kAll}, {"name", kAll}, {"success", kAll}};
constexpr SvShape kZone{.keys = kZoneKeys};
constexpr SvShape kVisit{.keys = kVisitKeys};
constexpr SvShape kFight{.keys = kFightKeys};
constexpr SvShape kZones{.every = &kZone};
constexpr SvShape kVisits{.every = &kVisit};
constexpr SvShape kFights{.every = &kFight};
constexpr Key kSessionKeys[] = {{"code", kAll},       {"encounters", &kFights}, {"instances", &kVisits},
                                {"shared", kAll},     {"skip", kAll},           {"startLocal", kAll},
                                {"stop", kAll},       {"stopLocal", kAll},      {"training", kAll},
                                {"zones", &kZones}};
constexpr SvShape kSession{.keys = kSessionKeys};
constexpr SvShape kSessions{.every = &kSession};
constexpr Key kDbKeys[] = {{"sessions", &kSessions}};
constexpr SvShape kDb{.keys = kDbKeys};
constexpr Key kFileKeys[] = {{"BrackwenStatsDB", &kDb}, {"ValdrakeDB", &kDb}};
constexpr SvShape kFile{.keys = kFileKeys};

struct Cache {
  std::mutex mu;  // the session cache mutex, held for the whole read-and-parse
  std::string path;
  std::optional<SvTime> mod;
  SvSessions list;
};

Cache& cache() {
  static Cache c;
  return c;
}

SvSessions emptyList() {
  static const SvSessions empty = std::make_shared<const std::vector<svSession>>();
  return empty;
}

}  // namespace

std::vector<svSession> sessionsOf(const SvTable& top) { return sessionsIn(top); }
std::vector<svSession> sessionsOf(const SvDoc::Table& top) { return sessionsIn(top); }

const SvShape* sessionsShape() { return &kFile; }

SvLoaded loadSessions(const std::string& path) {
  auto mod = svModTime(path);
  if (!mod) return {emptyList(), std::nullopt};
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  if (c.list && c.path == path && c.mod == mod) return {c.list, mod};
  auto text = readSVFile(path);
  if (!text) return {emptyList(), mod};
  SvDocParse parsed = parseSVDoc(*text, sessionsShape());
  if (parsed.error) logf("Valdrake.lua olvasása: %v", parsed.error);
  c.path = path;
  c.mod = mod;
  c.list = std::make_shared<const std::vector<svSession>>(sessionsOf(parsed.doc.globals()));
  return {c.list, mod};
}

}  // namespace vd
