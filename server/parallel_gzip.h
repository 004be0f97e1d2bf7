#pragma once
// A gzip stream (one member, default level) produced by several threads:
// the input is cut into blocks, each block is deflated on a worker primed
// with the 32 KiB before it, and the pieces are joined in order. The output
// is standard gzip; memory stays bounded by the blocks in flight.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "server/byte_source.h"

namespace vd {

// A whole text as one gzip member at the default level, on this thread: for
// texts small enough to hold twice.
Result<std::string> gzipBytes(std::string_view in);

class ParallelGzip {
 public:
  explicit ParallelGzip(ByteSource input, unsigned workers = 0, std::size_t blockSize = 512 << 10);
  ~ParallelGzip();  // stops and joins the workers
  ParallelGzip(const ParallelGzip&) = delete;
  ParallelGzip& operator=(const ParallelGzip&) = delete;

  // Up to cap bytes of the gzip stream; 0 at its end.
  Result<std::size_t> read(char* buf, std::size_t cap);

 private:
  struct Job {
    std::uint64_t index;
    std::string dict, data;
    bool last;
  };
  Result<bool> submitBlock();  // false once the input has ended
  void work();

  ByteSource input_;
  std::size_t blockSize_, maxInFlight_;
  std::vector<std::thread> workers_;

  std::mutex mu_;  // guards jobs_, done_, stop_, failure_
  std::condition_variable jobReady_, resultReady_;
  std::deque<Job> jobs_;
  std::map<std::uint64_t, std::string> done_;
  bool stop_ = false;
  Error failure_;

  // The reading side, touched only by the caller of read().
  std::uint64_t submitted_ = 0, emitted_ = 0;
  bool inputEnded_ = false, headerSent_ = false, trailerSent_ = false;
  std::string tail_;  // the last 32 KiB of input: the next block's dictionary
  std::uint32_t crc_ = 0, size_ = 0;
  PendingBytes out_;
};

// The block compressor of this build: "libdeflate" (both systems' release
// builds, one stream byte for byte) or "zlib".
const char* blockCompressor();

}  // namespace vd
