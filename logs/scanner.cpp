#include "logs/scanner.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/disk.h"
#include "core/format.h"
#include "core/kill_points.h"
#include "core/tasks.h"

namespace vd {

namespace {

constexpr std::string_view kZoneChange = "  ZONE_CHANGE,";
constexpr std::string_view kEncounterEnd = "  ENCOUNTER_END,";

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

bool startsWith(const char* p, const char* e, std::string_view needle) {
  return static_cast<std::size_t>(e - p) >= needle.size() && std::memcmp(p, needle.data(), needle.size()) == 0;
}

bool eventAt(const char* p, const char* e) { return startsWith(p, e, kZoneChange) || startsWith(p, e, kEncounterEnd); }

// The first place in [p, e) where either sequence starts, or e. Each search
// returns the same place; the vector ones sift candidates by three bytes of
// each sequence at once (the second space, the first letter and the comma at
// offsets 1, 2 and 13 or 15) and confirm each candidate whole.
using Finder = const char* (*)(const char*, const char*);

const char* findPortable(const char* p, const char* e) {
  for (; static_cast<std::size_t>(e - p) >= kZoneChange.size(); ++p)
    if (p[1] == ' ' && (p[2] == 'Z' || p[2] == 'E') && eventAt(p, e)) return p;
  return e;
}

constexpr std::size_t kCommaOffset = kEncounterEnd.size() - 1;  // the farthest byte a candidate test reads
static_assert(kZoneChange[2] == 'Z' && kZoneChange[13] == ',' && kEncounterEnd[2] == 'E' && kEncounterEnd[15] == ',');

#if defined(__x86_64__)
const char* findSse2(const char* p, const char* e) {
  const __m128i sp = _mm_set1_epi8(' '), z = _mm_set1_epi8('Z'), en = _mm_set1_epi8('E'), comma = _mm_set1_epi8(',');
  auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  while (static_cast<std::size_t>(e - p) >= kCommaOffset + 16) {
    __m128i first = load(p + 2);
    __m128i m = _mm_and_si128(
        _mm_cmpeq_epi8(load(p + 1), sp),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, z), _mm_cmpeq_epi8(load(p + 13), comma)),
                     _mm_and_si128(_mm_cmpeq_epi8(first, en), _mm_cmpeq_epi8(load(p + 15), comma))));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(m)); bits != 0; bits &= bits - 1) {
      const char* c = p + std::countr_zero(bits);
      if (eventAt(c, e)) return c;
    }
    p += 16;
  }
  return findPortable(p, e);
}

__attribute__((target("avx2"))) const char* findAvx2(const char* p, const char* e) {
  const __m256i sp = _mm256_set1_epi8(' '), z = _mm256_set1_epi8('Z'), en = _mm256_set1_epi8('E'),
                comma = _mm256_set1_epi8(',');
#define load(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
  while (static_cast<std::size_t>(e - p) >= kCommaOffset + 32) {
    __m256i first = load(p + 2);
    __m256i m = _mm256_and_si256(
        _mm256_cmpeq_epi8(load(p + 1), sp),
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, z), _mm256_cmpeq_epi8(load(p + 13), comma)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(first, en), _mm256_cmpeq_epi8(load(p + 15), comma))));
    for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(m)); bits != 0; bits &= bits - 1) {
      const char* c = p + std::countr_zero(bits);
      if (eventAt(c, e)) return c;
    }
    p += 32;
  }
#undef load
  return findSse2(p, e);
}
#endif

// "COMBAT_LOG_VERSION" sifted by its first, twelfth and last byte.
constexpr std::string_view kRunHeader = "COMBAT_LOG_VERSION";
static_assert(kRunHeader[0] == 'C' && kRunHeader[11] == 'V' && kRunHeader[17] == 'N');

const char* headerPortable(const char* p, const char* e) {
  return find(p, e, kRunHeader);
}

#if defined(__x86_64__)
const char* headerSse2(const char* p, const char* e) {
  const __m128i c = _mm_set1_epi8('C'), v = _mm_set1_epi8('V'), n = _mm_set1_epi8('N');
  auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  while (static_cast<std::size_t>(e - p) >= kRunHeader.size() - 1 + 16) {
    __m128i m = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(p), c), _mm_cmpeq_epi8(load(p + 11), v)),
                              _mm_cmpeq_epi8(load(p + 17), n));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(m)); bits != 0; bits &= bits - 1) {
      const char* at = p + std::countr_zero(bits);
      if (startsWith(at, e, kRunHeader)) return at;
    }
    p += 16;
  }
  return headerPortable(p, e);
}

__attribute__((target("avx2"))) const char* headerAvx2(const char* p, const char* e) {
  const __m256i c = _mm256_set1_epi8('C'), v = _mm256_set1_epi8('V'), n = _mm256_set1_epi8('N');
#define load(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
  while (static_cast<std::size_t>(e - p) >= kRunHeader.size() - 1 + 32) {
    __m256i m = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(load(p), c), _mm256_cmpeq_epi8(load(p + 11), v)),
                                 _mm256_cmpeq_epi8(load(p + 17), n));
    for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(m)); bits != 0; bits &= bits - 1) {
      const char* at = p + std::countr_zero(bits);
      if (startsWith(at, e, kRunHeader)) return at;
    }
    p += 32;
  }
#undef load
  return headerSse2(p, e);
}
#endif

Finder finderFor(ScanKernel k) {
  switch (k) {
#if defined(__x86_64__)
    case ScanKernel::sse2:
      return findSse2;
    case ScanKernel::avx2:
      return findAvx2;
#endif
    default:
      return findPortable;
  }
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
  // Past the cap nothing is kept, so each line costs at most kMaxPlaces
  // comparisons however many names the log holds.
  if (name.empty() || info.places.size() >= kMaxPlaces ||
      std::find(info.places.begin(), info.places.end(), name) != info.places.end())
    return;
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
void examine(const char* b, const char* e, scanInfo& info, Finder next) {
  for (const char* p = b;;) {
    const char* hit = next(p, e);
    if (hit == e) return;
    auto* nl = static_cast<const char*>(std::memchr(hit, '\n', static_cast<std::size_t>(e - hit)));
    const char* lineEnd = nl ? nl : e;
    // `hit` is the line's first occurrence of either; a zone change later in
    // the same line still wins over an encounter end.
    const char* zone = startsWith(hit, lineEnd, kZoneChange) ? hit : find(hit + 1, lineEnd, kZoneChange);
    if (zone) {
      const char* stop = lineEnd;
      if (nl && stop > zone + kZoneChange.size() && stop[-1] == '\r') --stop;
      const char* from = zone + kZoneChange.size();
      onZoneChange(std::string_view(from, static_cast<std::size_t>(stop - from)), info);
    } else {
      const char* from = hit + kEncounterEnd.size();
      onEncounterEnd(std::string_view(from, static_cast<std::size_t>(lineEnd - from)), info);
    }
    if (!nl) return;
    p = nl + 1;
  }
}

}  // namespace

std::vector<ScanKernel> scanKernels() {
  std::vector<ScanKernel> out{ScanKernel::portable};
#if defined(__x86_64__)
  out.push_back(ScanKernel::sse2);
  if (__builtin_cpu_supports("avx2")) out.push_back(ScanKernel::avx2);
#endif
  return out;
}

ScanKernel bestScanKernel() {
  static const ScanKernel best = scanKernels().back();
  return best;
}

const char* findRunHeader(const char* b, const char* e, ScanKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case ScanKernel::sse2:
      return headerSse2(b, e);
    case ScanKernel::avx2:
      return headerAvx2(b, e);
#endif
    default:
      return headerPortable(b, e);
  }
}

const char* lastLineFeed(const char* b, const char* e) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080, feeds = ones * '\n';
  while (e - b >= 8) {
    std::uint64_t w;
    std::memcpy(&w, e - 8, 8);
    w ^= feeds;  // a line feed becomes a zero byte
    if ((w - ones) & ~w & highs) break;  // one of these eight bytes is zero
    e -= 8;
  }
  while (e > b)
    if (*--e == '\n') return e;
  return nullptr;
}

LogRead readLogInfo(const std::string& path) { return readLogInfo(path, bestScanKernel()); }

LogRead readLogInfo(const std::string& path, ScanKernel kernel) {
  const Finder next = finderFor(kernel);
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
    const char* lastNl = lastLineFeed(b, b + len);
    std::size_t whole = lastNl ? static_cast<std::size_t>(lastNl - b + 1) : 0;
    examine(b, b + whole, r.info, next);
    std::size_t rest = len - whole;
    if (eof || failed) {
      if (rest > 0) examine(b + whole, b + len, r.info, next);  // the last line, without its line feed
      break;
    }
    if (rest == kScanBuffer) {
      // A line longer than the buffer: its first 1 MiB counts as the line.
      examine(b, b + len, r.info, next);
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

std::string_view ScanCache::slotOf(std::string_view key) {
  auto bar = key.rfind('|');
  return bar == std::string_view::npos ? key : key.substr(0, bar);
}

std::shared_ptr<const scanInfo> ScanCache::find(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(std::string(slotOf(key)));
  return it == map_.end() || it->second.key != key ? nullptr : it->second.info;
}

void ScanCache::store(const std::string& key, std::shared_ptr<const scanInfo> info) {
  std::unique_lock lock(mu_);
  map_[std::string(slotOf(key))] = {key, std::move(info)};
}

std::size_t ScanCache::size() const {
  std::shared_lock lock(mu_);
  return map_.size();
}

ScanCache& scanCache() {
  static ScanCache cache;
  return cache;
}

scanInfo ScanCache::get(const std::string& key, const std::function<Read()>& read) {
  std::promise<scanInfo> mine;
  std::shared_future<scanInfo> theirs;
  {
    std::unique_lock lock(mu_);
    if (auto it = map_.find(std::string(slotOf(key))); it != map_.end() && it->second.key == key)
      return *it->second.info;
    if (auto it = reading_.find(key); it != reading_.end()) {
      theirs = it->second;
    } else {
      reading_.emplace(key, mine.get_future().share());
    }
  }
  if (theirs.valid()) return theirs.get();
  // This thread reads; whatever way it ends, the waiters hear of it and the
  // key is free again.
  try {
    Read r = read();
    {
      std::unique_lock lock(mu_);
      if (r.keep) map_[std::string(slotOf(key))] = {key, std::make_shared<const scanInfo>(r.info)};
      reading_.erase(key);
    }
    mine.set_value(r.info);
    return r.info;
  } catch (...) {
    {
      std::unique_lock lock(mu_);
      reading_.erase(key);
    }
    mine.set_exception(std::current_exception());
    throw;
  }
}

scanInfo scanLogInfo(const std::string& path, const std::string& key, ScanCache& cache) {
  if (auto hit = cache.find(key)) return *hit;
  return cache.get(key, [&] {
    test_hooks::pausePoint("scan log");
    LogRead r = readLogInfo(path);
    // A failed open or a read error may pass; caching it would keep the gap
    // for as long as the program runs.
    return ScanCache::Read{std::move(r.info), r.opened && r.complete};
  });
}

scanInfo scanLogInfo(const std::string& path, const std::string& key) { return scanLogInfo(path, key, scanCache()); }

std::vector<scanInfo> scanLogInfos(const std::vector<ScanJob>& jobs, ScanCache& cache) {
  std::vector<scanInfo> out(jobs.size());
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (auto hit = cache.find(jobs[i].key)) out[i] = *hit;
    else todo.push_back(i);
  }
  // Each worker takes the next log not yet taken; each result has its own slot.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < todo.size();) {
      const ScanJob& j = jobs[todo[k]];
      out[todo[k]] = scanLogInfo(j.path, j.key, cache);
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(todo.size(), cores);
  {
    TaskGroup helpers;  // waited for before the results are handed back
    for (std::size_t t = 1; t < threads; ++t)
      if (helpers.start("scan logs", work)) break;  // the threads started so far do the rest
    work();
  }
  return out;
}

std::vector<scanInfo> scanLogInfos(const std::vector<ScanJob>& jobs) { return scanLogInfos(jobs, scanCache()); }

}  // namespace vd
