#include "logs/scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/files.h"
#include "tools/gen_combatlog/combatlog_gen.h"

namespace vd {
namespace {

using test::put;
using test::TempDir;
using Places = std::vector<std::string>;

std::string ev(const std::string& event, const std::string& fields, const std::string& end = "\n") {
  return "3/9 21:05:12.345  " + event + "," + fields + end;
}

TEST(ScanLog, EventLines) {
  struct Case {
    const char* what;
    std::string log;
    Places places;
    int kills;
  } cases[] = {
      {"zone and two encounters",
       ev("COMBAT_LOG_VERSION", "20,ADVANCED_LOG_ENABLED,1") + ev("ZONE_CHANGE", "409,\"Molten Core\",9") +
           ev("ENCOUNTER_END", "663,\"Lucifron\",9,40,1,120000") + ev("ENCOUNTER_END", "664,\"Magmadar\",9,40,0,90000"),
       {"Molten Core"}, 1},
      {"zones once, in order of first line",
       ev("ZONE_CHANGE", "409,\"A\",9") + ev("ZONE_CHANGE", "469,\"B\",9") + ev("ZONE_CHANGE", "409,\"A\",9"),
       {"A", "B"}, 0},
      {"zone 0, empty name, no name",
       ev("ZONE_CHANGE", "0,\"Nowhere\",0") + ev("ZONE_CHANGE", "12,\"\",0") + ev("ZONE_CHANGE", "12"), {}, 0},
      {"comma in a zone name keeps the first part", ev("ZONE_CHANGE", "531,\"Ahn'Qiraj, Temple\",9"), {"Ahn'Qiraj"}, 0},
      {"name as the last field, CRLF", ev("ZONE_CHANGE", "7,\"Last\"", "\r\n") + ev("ZONE_CHANGE", "8,", "\n"),
       {"Last"}, 0},
      {"too few encounter fields", ev("ENCOUNTER_END", "663,\"Lucifron\",9,40"), {}, 0},
      {"success as the last field", ev("ENCOUNTER_END", "663,\"Lucifron\",9,40,1", "\r\n"), {}, 1},
      {"white space inside the fifth field", ev("ENCOUNTER_END", "663,\"Lucifron\",9,40, 1 ,500"), {}, 0},
      {"every kill counts, last line without line feed",
       ev("ENCOUNTER_END", "663,\"L\",9,40,1,5") + ev("ENCOUNTER_END", "663,\"L\",9,40,1,5", ""), {}, 2},
      {"a zone change wins over an encounter end on the same line",
       "t  ENCOUNTER_END,663,\"L\",9,40,1,t  ZONE_CHANGE,5,\"X\",0\n", {"X"}, 0},
      {"only the first occurrence in a line counts",
       "t  ENCOUNTER_END,663,\"L\",9,40,0,t  ENCOUNTER_END,663,\"L\",9,40,1\n", {}, 0},
      {"one space or no comma is not an event",
       "t ZONE_CHANGE,5,\"X\",0\nt  ZONE_CHANGE 5\nt  ENCOUNTER_ENDED,1,\"L\",9,40,1\n", {}, 0},
      {"empty file", "", {}, 0},
  };
  TempDir t;
  for (ScanKernel k : scanKernels())
    for (const auto& c : cases) {
      std::string path = put(t / "log.txt", c.log);
      LogRead r = readLogInfo(path, k);
      EXPECT_TRUE(r.opened && r.complete) << c.what;
      EXPECT_EQ(r.info.places, c.places) << c.what << ", kernel " << static_cast<int>(k);
      EXPECT_EQ(r.info.kills, c.kills) << c.what << ", kernel " << static_cast<int>(k);
    }
}

// The searches look at several bytes per step: an event at every offset from
// a line's start and right at the end of the file is found, and look-alikes
// that share the bytes a search sifts by are not events.
TEST(ScanLog, EventsAtEveryOffset) {
  std::string log;
  Places places;
  int kills = 0;
  for (int pad = 0; pad < 80; ++pad) {
    std::string x(static_cast<std::size_t>(pad), 'x');
    std::string name = std::to_string(pad);
    name.insert(0, 1, 'Z');
    log += x + "  ZONE_CHANGE," + std::to_string(pad + 1) + ",\"" + name + "\",0\n";
    places.push_back(name);
    log += x + "  ENCOUNTER_END,1,\"B\",9,40," + (pad % 2 ? "1" : "0") + "\n";
    kills += pad % 2;
    // Look-alikes: the right first letter and a comma where the sequence has it.
    log += x + "  ZxxxxxxxxxX,1,\"No\",0\n" + x + "  ExxxxxxxxxxxX,1,\"B\",9,40,1\n" + x + " ZONE_CHANGE,1,\"No\"\n";
  }
  TempDir t;
  for (ScanKernel k : scanKernels()) {
    for (int tail = 0; tail < 70; ++tail) {
      // The last line ends right after its fifth field, with no line feed.
      std::string path = put(t / "offsets.txt", log + std::string(static_cast<std::size_t>(tail), 'y') +
                                                    "  ENCOUNTER_END,1,\"B\",9,40,1");
      LogRead r = readLogInfo(path, k);
      EXPECT_EQ(r.info.places, places) << "kernel " << static_cast<int>(k) << ", tail " << tail;
      EXPECT_EQ(r.info.kills, kills + 1) << "kernel " << static_cast<int>(k) << ", tail " << tail;
    }
  }
}

// The header search agrees with a plain search with every kernel: a header
// at every offset, one cut by the range's end, and look-alikes that share the
// bytes it sifts by.
TEST(FindRunHeader, EveryOffset) {
  const std::string header = "COMBAT_LOG_VERSION";
  for (ScanKernel k : scanKernels()) {
    for (std::size_t at = 0; at < 90; ++at) {
      std::string text = std::string(at, 'x') + "CxxxxxxxxxxVxxxxxN COMBAT_LOG_VERSIOn " + header + ",20\n";
      std::size_t want = text.find(header, at);
      const char* b = text.data();
      EXPECT_EQ(findRunHeader(b, b + text.size(), k), b + want) << static_cast<int>(k) << " " << at;
      // Cut one byte short of the header's end: nothing.
      EXPECT_EQ(findRunHeader(b, b + want + header.size() - 1, k), nullptr) << static_cast<int>(k) << " " << at;
    }
  }
}

// The last line feed agrees with a plain backward search for every range over
// a text with feeds at and around eight-byte steps, bytes that differ from a
// feed by one bit (0x0b, 0x8a) and none at all.
TEST(LastLineFeed, AgreesWithAPlainSearch) {
  const std::string text =
      "a\nbcdefgh\x0b\x8a" "ijklmno\npqrstuvwxyz0123456\n\n789\x8a\x0b\x09" "ABCDEFGHIJKLMNOPQRSTU\n";
  const char* t = text.data();
  for (std::size_t b = 0; b <= text.size(); ++b) {
    for (std::size_t e = b; e <= text.size(); ++e) {
      std::size_t want = std::string_view(t + b, e - b).rfind('\n');
      const char* got = lastLineFeed(t + b, t + e);
      EXPECT_EQ(got, want == std::string_view::npos ? nullptr : t + b + want) << b << ".." << e;
    }
  }
  const std::string none(kScanBuffer, 'x');
  EXPECT_EQ(lastLineFeed(none.data(), none.data() + none.size()), nullptr);
}

TEST(ScanLog, LinesLongerThanTheBufferAreCut) {
  const std::size_t mib = kScanBuffer;
  std::string zone = "  ZONE_CHANGE,1,\"InFirst\",0";
  std::string log;
  // 3 MiB line: its first MiB is examined, the rest (with a kill) is not.
  log += std::string(mib - 100, 'x') + zone + std::string(2 * mib, 'y') + "  ENCOUNTER_END,1,\"B\",9,40,1\n";
  // A sequence that crosses the 1 MiB cut does not count.
  log += std::string(mib - 5, 'x') + "  ZONE_CHANGE,3,\"Straddle\",0\n";
  // A line of exactly 1 MiB with its line feed is whole.
  std::string tail = "  ZONE_CHANGE,4,\"Exact\"";
  log += std::string(mib - tail.size() - 1, 'x') + tail + "\n";
  // The lines after them are read normally.
  log += ev("ZONE_CHANGE", "2,\"After\",0") + ev("ENCOUNTER_END", "1,\"B\",9,40,1");
  TempDir t;
  put(t / "long.txt", log);
  put(t / "long-end.txt", ev("ZONE_CHANGE", "2,\"Before\",0") + std::string(mib + 10, 'z') + zone);
  for (ScanKernel k : scanKernels()) {
    LogRead r = readLogInfo(t / "long.txt", k);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.info.places, (Places{"InFirst", "Exact", "After"}));
    EXPECT_EQ(r.info.kills, 1);

    // An over-long line at the very end of the file.
    r = readLogInfo(t / "long-end.txt", k);
    EXPECT_EQ(r.info.places, (Places{"Before"}));
  }
}

TEST(ScanLog, AgreesWithTheGenerator) {
  // Several MiB, so lines and events fall across buffer refills.
  TempDir t;
  for (bool crlf : {false, true}) {
    gen::CombatLogPlan plan{.seed = crlf ? 11u : 7u, .bytes = 5u << 20, .fillerPerEncounter = 400, .runs = 3, .crlf = crlf};
    auto sum = gen::writeCombatLog(t / "gen.txt", plan);
    ASSERT_TRUE(sum);
    ASSERT_GT(sum->kills, 10);
    LogRead r = readLogInfo(t / "gen.txt");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.info.places, sum->places);
    EXPECT_EQ(r.info.kills, sum->kills);
  }
  // The generator is deterministic.
  auto a = gen::writeCombatLog(t / "a.txt", {.seed = 3, .bytes = 200000});
  auto b = gen::writeCombatLog(t / "b.txt", {.seed = 3, .bytes = 200000});
  EXPECT_EQ(test::slurp(t / "a.txt"), test::slurp(t / "b.txt"));
}

TEST(ScanLogInfo, CachesCompleteReadsOnly) {
  TempDir t;
  ScanCache cache;
  std::string path = put(t / "WoWCombatLog.txt", ev("ZONE_CHANGE", "409,\"Molten Core\",9") +
                                                     ev("ENCOUNTER_END", "663,\"Lucifron\",9,40,1,120000"));
  scanInfo want{{"Molten Core"}, 1};
  EXPECT_EQ(scanLogInfo(path, "k1", cache), want);
  // Served from the cache without touching the file.
  std::filesystem::remove(path);
  EXPECT_EQ(scanLogInfo(path, "k1", cache), want);
  // A missing file gives nothing and is tried again next time.
  EXPECT_EQ(scanLogInfo(path, "k2", cache), scanInfo{});
  put(path, ev("ZONE_CHANGE", "469,\"Blackwing Lair\",9"));
  EXPECT_EQ(scanLogInfo(path, "k2", cache), (scanInfo{{"Blackwing Lair"}, 0}));
  EXPECT_EQ(cache.size(), 2u);
  // A read error is not kept either: /proc/self/mem opens as a file but
  // fails to read at offset 0.
  EXPECT_EQ(scanLogInfo("/proc/self/mem", "k3", cache), scanInfo{});
  EXPECT_FALSE(readLogInfo("/proc/self/mem").complete);
  EXPECT_EQ(cache.size(), 2u);
  // Something other than a regular file is never opened for reading.
  EXPECT_FALSE(readLogInfo(t.path()).opened);
}

// A log with a great many zone names keeps the first kMaxPlaces, in order,
// and the lines after them still count.
TEST(ScanLog, ManyPlacesKeepTheFirstFew) {
  TempDir t;
  std::string log;
  for (int i = 0; i < 40000; ++i) log += ev("ZONE_CHANGE", std::to_string(i + 1) + ",\"Zone " + std::to_string(i) + "\",9");
  log += ev("ZONE_CHANGE", "1,\"Zone 0\",9") + ev("ENCOUNTER_END", "663,\"Lucifron\",9,40,1,120000");
  LogRead r = readLogInfo(put(t / "many.txt", log));
  ASSERT_TRUE(r.complete);
  Places want;
  for (std::size_t i = 0; i < kMaxPlaces; ++i) want.push_back("Zone " + std::to_string(i));
  EXPECT_EQ(r.info.places, want);
  EXPECT_EQ(r.info.kills, 1);
}

// A log scanned at each size as it grows keeps one cache entry: the newest.
TEST(ScanLogInfo, OneCacheEntryPerLogFile) {
  TempDir t;
  ScanCache cache;
  const std::string name = "WoWCombatLog-010125_100000.txt";
  std::string log;
  for (int i = 0; i < 50; ++i) {
    log += ev("ZONE_CHANGE", std::to_string(i + 1) + ",\"Z" + std::to_string(i) + "\",9");
    put(t / name, log);
    scanInfo got = scanLogInfo(t / name, name + "|" + std::to_string(log.size()) + ":5", cache);
    EXPECT_EQ(got.places.size(), static_cast<std::size_t>(i + 1));
  }
  scanLogInfo(t / "other.txt", "WoWCombatLog-other.txt|1:1", cache);  // missing: not kept
  put(t / "other.txt", ev("ZONE_CHANGE", "1,\"O\",9"));
  scanLogInfo(t / "other.txt", "WoWCombatLog-other.txt|1:1", cache);
  EXPECT_EQ(cache.size(), 2u);
  // The newest state is served from the cache; an older one is read again.
  std::filesystem::remove(t / name);
  EXPECT_EQ(scanLogInfo(t / name, name + "|" + std::to_string(log.size()) + ":5", cache).places.size(), 50u);
  EXPECT_EQ(scanLogInfo(t / name, name + "|10:5", cache), scanInfo{});
  EXPECT_EQ(cache.size(), 2u);
}

TEST(ScanLogInfo, ConcurrentCallersAgree) {
  TempDir t;
  ScanCache cache;
  auto sum = gen::writeCombatLog(t / "gen.txt", {.seed = 5, .bytes = 1u << 20, .fillerPerEncounter = 200});
  ASSERT_TRUE(sum);
  std::vector<scanInfo> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = scanLogInfo(t / "gen.txt", i % 2 ? "a" : "b", cache); });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, (scanInfo{sum->places, sum->kills}));
  EXPECT_EQ(cache.size(), 2u);
}

// While one caller reads a key, another caller of that key waits for it and
// shares its result; a read not kept, or one that throws, leaves the key to
// be read again.
TEST(ScanCache, OneReadPerKeyAtATime) {
  ScanCache cache;
  std::atomic<int> reads{0};
  std::atomic<bool> inside{false}, go{false};
  auto readAs = [&](const char* place, bool keep) {
    return [&reads, place, keep] { ++reads; return ScanCache::Read{{{place}, 1}, keep}; };
  };
  scanInfo first, second;
  std::thread a([&] {
    first = cache.get("k", [&] {
      ++reads;
      inside = true;
      while (!go) std::this_thread::yield();
      return ScanCache::Read{{{"A"}, 1}, true};
    });
  });
  while (!inside) std::this_thread::yield();
  std::thread b([&] { second = cache.get("k", readAs("B", true)); });  // waits for a's read, or finds its result
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(first, (scanInfo{{"A"}, 1}));
  EXPECT_EQ(second, first);

  EXPECT_EQ(cache.get("open failed", readAs("X", false)).places, Places{"X"});
  EXPECT_EQ(cache.get("open failed", readAs("Y", true)).places, Places{"Y"});
  EXPECT_THROW(cache.get("t", []() -> ScanCache::Read { throw std::runtime_error("no memory"); }), std::runtime_error);
  EXPECT_EQ(cache.get("t", readAs("Z", true)).places, Places{"Z"});
  EXPECT_EQ(reads, 4);
}

}  // namespace
}  // namespace vd
