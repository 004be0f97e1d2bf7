#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>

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
