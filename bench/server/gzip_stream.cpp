// The upload's gzip stream alone, in a form both systems build (the Windows
// one runs under Wine, bench/server/windows.sh): FILE read 32 KiB at a time
// as the upload reads it, the stream written to OUT, and one line
//   "<compressor> <seconds> <input bytes> <stream bytes>"
//   gzip_stream FILE OUT
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "server/parallel_gzip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gzip_stream FILE OUT\n");
    return 2;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(argv[1], "rb"), &std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(argv[2], "wb"), &std::fclose);
  if (!in || !out) {
    std::fprintf(stderr, "gzip_stream: cannot open the files\n");
    return 1;
  }
  std::FILE* f = in.get();
  unsigned long long inBytes = 0, outBytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  {
    vd::ParallelGzip gz([f, &inBytes](char* b, std::size_t cap) -> vd::Result<std::size_t> {
      std::size_t n = std::fread(b, 1, cap < (32u << 10) ? cap : (32u << 10), f);
      if (n == 0 && std::ferror(f)) return vd::fail("read");
      inBytes += n;
      return n;
    });
    std::vector<char> buf(64 << 10);  // the size a transfer asks for at most
    for (;;) {
      auto got = gz.read(buf.data(), buf.size());
      if (!got) {
        std::fprintf(stderr, "gzip_stream: the stream failed\n");
        return 1;
      }
      if (*got == 0) break;
      if (std::fwrite(buf.data(), 1, *got, out.get()) != *got) return 1;
      outBytes += *got;
    }
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s %.3f %llu %llu\n", vd::blockCompressor(), s, inBytes, outBytes);
  return 0;
}
