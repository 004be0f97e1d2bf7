#include "server/parallel_gzip.h"

#include <zlib.h>
#if defined(VD_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>

#include "server/deflate_join.h"

namespace vd {

namespace {

constexpr std::size_t kWindow = 32 << 10;

void putLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

#if defined(VD_HAVE_LIBDEFLATE)
// One block as raw deflate by libdeflate, about twice as fast as zlib at the
// same level and a little smaller. It takes no dictionary, so a block starts
// without the 32 KiB before it (the cost is a few hundredths of a percent
// at this block size), and it ends each block as a whole stream, which
// makeJoinable turns into a piece that the next one can follow.
class BlockDeflater {
 public:
  BlockDeflater() : c_(libdeflate_alloc_compressor(6)) {}
  ~BlockDeflater() { libdeflate_free_compressor(c_); }
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  Result<std::string> operator()(const std::string&, const std::string& data, bool last) {
    if (!c_) return fail("gzip: cannot start");
    std::string out(libdeflate_deflate_compress_bound(c_, data.size()), '\0');
    std::size_t n = libdeflate_deflate_compress(c_, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return fail("gzip: cannot compress");
    out.resize(n);
    if (!last)
      if (Error e = makeJoinable(out)) return fail(e);
    return out;
  }

 private:
  libdeflate_compressor* c_;
};
constexpr bool kNeedsDictionary = false;
#else
// One block as raw deflate: a sync flush keeps the pieces joinable, the last
// block closes the stream.
class BlockDeflater {
 public:
  Result<std::string> operator()(const std::string& dict, const std::string& data, bool last) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail("gzip: cannot start");
    if (!dict.empty())
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
      z.avail_out = static_cast<uInt>(out.size() - z.total_out);
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_END || (rc == Z_OK && z.avail_out > 0 && !last)) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        deflateEnd(&z);
        return fail("gzip: cannot compress");
      }
      out.resize(out.size() * 2);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
};
constexpr bool kNeedsDictionary = true;
#endif

}  // namespace

Result<std::string> gzipBytes(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("gzip: cannot start");
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("gzip: cannot compress");
  return out;
}

ParallelGzip::ParallelGzip(ByteSource input, unsigned workers, std::size_t blockSize)
    : input_(std::move(input)), blockSize_(blockSize) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  maxInFlight_ = 2 * workers;
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ParallelGzip::~ParallelGzip() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  jobReady_.notify_all();
  for (auto& t : workers_) t.join();
}

void ParallelGzip::work() {
  BlockDeflater deflateBlock;
  std::unique_lock lock(mu_);
  for (;;) {
    jobReady_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    auto piece = deflateBlock(job.dict, job.data, job.last);
    lock.lock();
    if (piece)
      done_[job.index] = std::move(*piece);
    else if (!failure_)
      failure_ = piece.error();
    resultReady_.notify_all();
  }
}

const char* blockCompressor() {
#if defined(VD_HAVE_LIBDEFLATE)
  return "libdeflate";
#else
  return "zlib";
#endif
}

Result<bool> ParallelGzip::submitBlock() {
  std::string data(blockSize_, '\0');
  std::size_t have = 0;
  while (have < blockSize_) {
    auto got = input_(data.data() + have, blockSize_ - have);
    if (!got) return fail(got.error());
    if (*got == 0) {
      inputEnded_ = true;
      break;
    }
    have += *got;
  }
  data.resize(have);
#if defined(VD_HAVE_LIBDEFLATE)
  crc_ = libdeflate_crc32(crc_, data.data(), have);  // several times zlib's speed on this thread
#else
  crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(have)));
#endif
  size_ += static_cast<std::uint32_t>(have);  // ISIZE is the length modulo 2^32
  std::string dict;
  if (kNeedsDictionary) {
    dict = std::move(tail_);
    std::string joined = dict + data;
    tail_ = joined.substr(joined.size() - std::min(joined.size(), kWindow));
  }
  {
    std::lock_guard lock(mu_);
    jobs_.push_back({submitted_++, std::move(dict), std::move(data), inputEnded_});
  }
  jobReady_.notify_one();
  return !inputEnded_;
}

Result<std::size_t> ParallelGzip::read(char* buf, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap) {
    if (out_.drain(buf, cap, n)) continue;
    if (!headerSent_) {
      // Magic, deflate, no flags, no time, no extra flags, unknown system.
      out_.bytes.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
      headerSent_ = true;
      continue;
    }
    if (trailerSent_) break;
    // Keep the workers busy while there is input to give them.
    while (!inputEnded_ && submitted_ - emitted_ < maxInFlight_) {
      auto more = submitBlock();
      if (!more) return fail(more.error());
    }
    if (inputEnded_ && emitted_ == submitted_) {
      putLE32(out_.bytes, crc_);
      putLE32(out_.bytes, size_);
      trailerSent_ = true;
      continue;
    }
    std::unique_lock lock(mu_);
    if (n > 0 && !done_.count(emitted_) && !failure_) break;  // hand out what we have
    resultReady_.wait(lock, [this] { return failure_ || done_.count(emitted_) > 0; });
    if (failure_) return fail(failure_);
    out_.bytes = std::move(done_[emitted_]);
    done_.erase(emitted_++);
  }
  return n;
}

}  // namespace vd
