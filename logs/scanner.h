#pragma once
// Reads a combat log once from start to end for the zones entered and the
// bosses killed, with a process-wide cache per log state.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd {

// What one combat log holds, as far as the log list shows it.
struct scanInfo {
  std::vector<std::string> places;  // zone names entered, each once, in order of first appearance; the first kMaxPlaces
  int kills = 0;                    // ENCOUNTER_END lines with success flag "1"
  bool operator==(const scanInfo&) const = default;
};

// The most zone names one scan keeps: the row shows a few, and a log with
// hundreds of thousands of names must cost no more per line than a hundred
// comparisons (past the cap a name is not even compared).
inline constexpr std::size_t kMaxPlaces = 100;

// The read buffer, which is also the longest line prefix examined.
inline constexpr std::size_t kScanBuffer = 1 << 20;

// One read of a log, uncached.
struct LogRead {
  scanInfo info;
  bool opened = false;    // the file could be opened as a regular file
  bool complete = false;  // read to its end without a read error
};
LogRead readLogInfo(const std::string& path);

// The byte searches that find the two event sequences: the fastest one this
// processor runs is used; every one available gives the same result, which
// the tests check by running each.
enum class ScanKernel { portable, sse2, avx2 };
std::vector<ScanKernel> scanKernels();  // those this processor runs, fastest last
LogRead readLogInfo(const std::string& path, ScanKernel kernel);
ScanKernel bestScanKernel();

// The first "COMBAT_LOG_VERSION" in [b, e), or nullptr: where the search for
// the new part of a grown log stops.
const char* findRunHeader(const char* b, const char* e, ScanKernel kernel = bestScanKernel());

// The last line feed in [b, e), or nullptr: where the whole lines of a read
// end. Portable (no memrchr), eight bytes a step, so a read without one costs
// no more than a library search.
const char* lastLineFeed(const char* b, const char* e);

// A map from key to result, safe for concurrent use. A key "<file>|<state>"
// keeps one entry per file: the result for a new state replaces the old
// one, so a log scanned as it grows holds one entry. A key without "|" is a
// file of its own. Entries live as long as the cache.
class ScanCache {
 public:
  std::shared_ptr<const scanInfo> find(const std::string& key) const;
  void store(const std::string& key, std::shared_ptr<const scanInfo> info);
  std::size_t size() const;

  // The cached result for `key`, else what `read` gives. One read per key at
  // a time: a caller that misses while another reads that key waits for
  // that read and shares its result, so lists asked for meanwhile (the page
  // every 20 s, the automation loop) add no second pass over a large log.
  // `read` says whether its result may be kept; no lock is held while it runs.
  struct Read {
    scanInfo info;
    bool keep = false;
  };
  scanInfo get(const std::string& key, const std::function<Read()>& read);

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const scanInfo> info;
  };
  static std::string_view slotOf(std::string_view key);  // the file part of a key
  mutable std::shared_mutex mu_;  // guards map_ and reading_
  std::unordered_map<std::string, Entry> map_;  // by file
  std::unordered_map<std::string, std::shared_future<scanInfo>> reading_;
};

// The process-wide cache that scanLogInfo uses.
ScanCache& scanCache();

// The places and kills of the log at `path`, from the cache under `key` when
// it is there. Only a complete read is cached: a file that cannot be opened,
// or a read that fails half way, is read again on the next call.
scanInfo scanLogInfo(const std::string& path, const std::string& key, ScanCache& cache);
scanInfo scanLogInfo(const std::string& path, const std::string& key);

// scanLogInfo for many logs at once, results in the jobs' order. The logs
// not in the cache are read side by side, on as many threads as the
// processor has cores (the caller's among them).
struct ScanJob {
  std::string path, key;
};
std::vector<scanInfo> scanLogInfos(const std::vector<ScanJob>& jobs, ScanCache& cache);
std::vector<scanInfo> scanLogInfos(const std::vector<ScanJob>& jobs);

}  // namespace vd
