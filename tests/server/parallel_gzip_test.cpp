#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "server/deflate_join.h"
#include "server/parallel_gzip.h"

namespace vd {
namespace {

std::string gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string result;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    result.append(out.data(), out.size() - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END) << "a complete gzip member";
  EXPECT_EQ(z.avail_in, 0u) << "nothing after the trailer";
  return result;
}

ByteSource from(const std::string& data, std::size_t step) {
  auto at = std::make_shared<std::size_t>(0);
  return [&data, at, step](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min({cap, step, data.size() - *at});
    std::memcpy(buf, data.data() + *at, n);
    *at += n;
    return n;
  };
}

std::string drain(ParallelGzip& gz, std::size_t chunk) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto n = gz.read(buf.data(), buf.size());
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(ParallelGzip, RoundTripsWhateverTheBlocksAndWorkers) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "12/9 21:05:" + std::to_string(i % 60) + ".000  SPELL_DAMAGE,Player-" +
                                           std::to_string(i * 7919 % 1000) + ",\"Kira\",0x511\n";
  struct Case {
    std::size_t size, block, step, chunk;
    unsigned workers;
  };
  const Case cases[] = {{0, 1000, 100, 7, 2},           {1, 1000, 100, 7, 1},         {999, 1000, 100, 4096, 3},
                        {1000, 1000, 1000, 4096, 2},    {text.size(), 1000, 333, 5, 4}, {text.size(), 65536, 32768, 65536, 2},
                        {text.size(), 1 << 20, 32768, 1 << 16, 1}};
  for (const auto& c : cases) {
    std::string data = text.substr(0, c.size);
    ParallelGzip gz(from(data, c.step), c.workers, c.block);
    std::string out = drain(gz, c.chunk);
    EXPECT_EQ(gunzip(out), data) << c.size << "/" << c.block;
  }
}

// Blocks of every kind a compressor picks (stored for random bytes, fixed for
// tiny ones, dynamic for text, long matches for runs) and of many sizes, so
// that their ends fall on every bit of a byte: the joined pieces are one
// gzip member that gives the input back.
TEST(ParallelGzip, JoinsBlocksOfEveryKindAndEnd) {
  std::mt19937 rng(5);
  std::string random(200000, '\0'), zeros(300000, '\0'), text, mixed;
  for (char& c : random) c = static_cast<char>(rng());
  for (int i = 0; i < 8000; ++i) text += "SPELL_DAMAGE,Player-" + std::to_string(rng() % 5000) + ",\"Kira\",0x511\n";
  for (int i = 0; i < 40; ++i) mixed += random.substr(rng() % 100000, rng() % 3000) + std::string(rng() % 2000, 'z') + text.substr(0, rng() % 5000);
  for (const std::string* data : {&random, &zeros, &text, &mixed}) {
    for (std::size_t block : {1u, 2u, 3u, 5u, 8u, 13u, 100u, 999u, 4096u, 65535u, 70000u, 1u << 20}) {
      if (block < 100 && data->size() / block > 4000) continue;  // tiny blocks on a prefix only
      std::string in = block < 100 ? data->substr(0, 4000 * block) : *data;
      ParallelGzip gz(from(in, 65536), 2, block);
      EXPECT_EQ(gunzip(drain(gz, 65536)), in) << data->size() << "/" << block;
    }
  }
}

// Whatever bytes it is given, the joiner either makes them joinable or says
// they are no deflate stream; it never reads past them.
TEST(DeflateJoin, RefusesWhatIsNoStream) {
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; ++i) {
    std::string junk(rng() % 64, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    (void)makeJoinable(junk);
  }
  std::string empty;
  EXPECT_TRUE(makeJoinable(empty));
  std::string badStored("\x01\x05\x00\x00\x00", 5);  // LEN and NLEN disagree
  EXPECT_TRUE(makeJoinable(badStored));
}

// A combat-log-like text from a fixed seed: the raw generator's numbers,
// whose sequence the standard fixes.
std::string fixedLog(std::size_t bytes) {
  std::mt19937 rng(20261217);
  static const char* const kEvents[] = {"SPELL_DAMAGE", "SPELL_HEAL", "SWING_DAMAGE", "SPELL_AURA_APPLIED",
                                        "SPELL_CAST_SUCCESS"};
  std::string out;
  char line[160];
  while (out.size() < bytes) {
    auto a = static_cast<std::uint32_t>(rng()), b = static_cast<std::uint32_t>(rng());
    std::snprintf(line, sizeof line, "12/17 08:%02u:%02u.%03u  %s,Player-1403-%08X,\"Name%u-Realm\",0x%x,%u,%u\n",
                  a % 60, (a >> 8) % 60, b % 1000, kEvents[b % 5], a & 0xffff, b % 40, a >> 20, b % 97 * 13,
                  (a ^ b) % 100000);
    out += line;
  }
  out.resize(bytes);
  return out;
}

// The release builds of both systems compress with the same libdeflate: the
// stream of a fixed input is the same bytes on each, here and under Wine.
TEST(ParallelGzip, TheSameStreamOnEverySystem) {
#if !defined(_WIN32)
  // A Linux build without the library falls back to zlib; Windows never does.
  if (std::string(blockCompressor()) != "libdeflate") GTEST_SKIP() << "built with " << blockCompressor();
#endif
  const std::string data = fixedLog(3 << 20);
  ParallelGzip gz(from(data, 32 << 10), 2);
  std::string out = drain(gz, 64 << 10);
  ASSERT_EQ(gunzip(out), data);
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  char got[64];
  std::snprintf(got, sizeof got, "%zu %08lx", out.size(), static_cast<unsigned long>(crc));
  EXPECT_STREQ(got, "698352 0a3ea9e5");
}

TEST(ParallelGzip, InputErrorEndsTheStreamWithIt) {
  int calls = 0;
  ParallelGzip gz(
      [&](char* buf, std::size_t cap) -> Result<std::size_t> {
        if (++calls > 3) return fail("read /x: Input/output error");
        std::memset(buf, 'a', std::min<std::size_t>(cap, 100));
        return std::min<std::size_t>(cap, 100);
      },
      2, 1000);
  char buf[4096];
  Result<std::size_t> n;
  do n = gz.read(buf, sizeof buf);
  while (n && *n > 0);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "read /x: Input/output error");
}

}  // namespace
}  // namespace vd
