#include "logs/scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/disk.h"

namespace vd {

namespace {

constexpr std::string_view kZoneChange = "  ZONE_CHANGE,";
constexpr std::string_view kEncounterEnd = "  ENCOUNTER_END,";
constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// The first needle in [b, e), or null. memchr runs to the needle's fourth
// byte (the event name's second letter, rare in the lines around it), then
// one compare checks the whole needle: as fast as a library substring search
// on logs, and portable.
const char* find(const char* b, const char* e, std::string_view needle) {
  constexpr std::size_t at = 3;
  const std::size_t m = needle.size();
  if (m <= at || static_cast<std::size_t>(e - b) < m) return nullptr;
  const char* const last = e - (m - at);  // the anchor's last possible place
  for (const char* p = b + at; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, needle[at], static_cast<std::size_t>(last - p) + 1));
    if (!p) return nullptr;
    if (std::memcmp(p - at, needle.data(), m) == 0) return p - at;
  }
  return nullptr;
}

// `rest` is what follows "  ZONE_CHANGE," up to the line ending (removed, so
// that a name in the last field does not carry the quote and line break).
void onZoneChange(std::string_view rest, scanInfo& info) {
  auto c1 = rest.find(',');
  if (c1 == std::string_view::npos) return;  // only the identifier
  std::string_view id = rest.substr(0, c1);
  std::string_view tail = rest.substr(c1 + 1);
  // The split does not honour quotes: a name with a comma keeps its first part.
  std::string_view name = tail.substr(0, tail.find(','));
  if (id == "0") return;
  name = trim(name, "\"");
  if (name.empty() || std::find(info.places.begin(), info.places.end(), name) != info.places.end()) return;
  info.places.emplace_back(name);
}

// `rest` is what follows "  ENCOUNTER_END,"; the fifth field is the success flag.
void onEncounterEnd(std::string_view rest, scanInfo& info) {
  rest = trim(rest, kSpace);
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = rest.find(',', pos);
    if (c == std::string_view::npos) return;
    pos = c + 1;
  }
  auto c = rest.find(',', pos);
  if (rest.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos) == "1") ++info.kills;
}

// Examines the lines in [b, e) in place. Lines end in a line feed, except
// perhaps the last. Instead of walking line by line, it jumps from one
// occurrence of the two sequences to the next: most lines hold neither.
void examine(const char* b, const char* e, scanInfo& info) {
  const char* zone = find(b, e, kZoneChange);
  const char* end = find(b, e, kEncounterEnd);
  while (zone || end) {
    const char* hit = !zone ? end : !end ? zone : std::min(zone, end);
    auto* nl = static_cast<const char*>(std::memchr(hit, '\n', static_cast<std::size_t>(e - hit)));
    const char* lineEnd = nl ? nl : e;
    // `zone` and `end` are the first occurrences at or after this line's start,
    // so each, when it lies before lineEnd, is the first in this line.
    if (zone && zone < lineEnd) {
      const char* stop = lineEnd;
      if (nl && stop > zone + kZoneChange.size() && stop[-1] == '\r') --stop;
      const char* from = zone + kZoneChange.size();
      onZoneChange(std::string_view(from, static_cast<std::size_t>(stop - from)), info);
    } else {
      const char* from = end + kEncounterEnd.size();
      onEncounterEnd(std::string_view(from, static_cast<std::size_t>(lineEnd - from)), info);
    }
    if (!nl) break;
    const char* next = nl + 1;
    if (zone && zone < next) zone = find(next, e, kZoneChange);
    if (end && end < next) end = find(next, e, kEncounterEnd);
  }
}

}  // namespace

LogRead readLogInfo(const std::string& path) {
  LogRead r;
  // Non-blocking open: a pipe or device under a log's name must not hang the list.
  auto f = disk::File::open(path, disk::readOnly | disk::nonBlocking);
  if (!f) return r;
  auto st = f->meta();
  if (!st || st->kind != FileKind::regular) return r;
  r.opened = true;
  f->adviseSequential();

  auto buf = std::make_unique_for_overwrite<char[]>(kScanBuffer);
  char* const b = buf.get();
  std::size_t len = 0;  // bytes in the buffer; they always start at a line's start
  bool eof = false, failed = false, discarding = false;
  for (;;) {
    while (len < kScanBuffer && !eof && !failed) {
      auto n = f->read(b + len, kScanBuffer - len);
      if (!n) failed = true;
      else if (*n == 0) eof = true;
      else len += *n;
    }
    if (discarding) {
      // The rest of an over-long line is read and thrown away unexamined.
      auto* nl = static_cast<char*>(std::memchr(b, '\n', len));
      std::size_t keep = nl ? static_cast<std::size_t>(b + len - (nl + 1)) : 0;
      if (nl) {
        std::memmove(b, nl + 1, keep);
        discarding = false;
      }
      len = keep;
      if (discarding && (eof || failed)) break;
      continue;
    }
    auto* lastNl = static_cast<char*>(::memrchr(b, '\n', len));
    std::size_t whole = lastNl ? static_cast<std::size_t>(lastNl - b + 1) : 0;
    examine(b, b + whole, r.info);
    std::size_t rest = len - whole;
    if (eof || failed) {
      if (rest > 0) examine(b + whole, b + len, r.info);  // the last line, without its line feed
      break;
    }
    if (rest == kScanBuffer) {
      // A line longer than the buffer: its first 1 MiB counts as the line.
      examine(b, b + len, r.info);
      discarding = true;
      len = 0;
      continue;
    }
    std::memmove(b, b + whole, rest);
    len = rest;
  }
  r.complete = !failed;
  return r;
}

std::shared_ptr<const scanInfo> ScanCache::find(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

void ScanCache::store(const std::string& key, std::shared_ptr<const scanInfo> info) {
  std::unique_lock lock(mu_);
  map_[key] = std::move(info);
}

std::size_t ScanCache::size() const {
  std::shared_lock lock(mu_);
  return map_.size();
}

ScanCache& scanCache() {
  static ScanCache cache;
  return cache;
}

scanInfo scanLogInfo(const std::string& path, const std::string& key, ScanCache& cache) {
  if (auto hit = cache.find(key)) return *hit;
  LogRead r = readLogInfo(path);
  // A failed open or a read error may pass; caching it would keep the gap for
  // as long as the program runs.
  if (r.opened && r.complete) cache.store(key, std::make_shared<const scanInfo>(r.info));
  return r.info;
}

scanInfo scanLogInfo(const std::string& path, const std::string& key) { return scanLogInfo(path, key, scanCache()); }

}  // namespace vd
