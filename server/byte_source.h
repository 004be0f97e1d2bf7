#pragma once
// A stream of bytes pulled in pieces as it is consumed: the body of a request
// sent while it is produced, one part of a multipart form, the input of the
// gzip stream. Pulling keeps a whole file out of memory.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace vd {

// Fills buf with up to cap bytes; 0 ends the stream. An error ends it, and
// whatever consumes it fails with that error.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;

// Bytes made ahead of the reads that hand them out (framing text, a deflated
// block): refilled through `bytes` once it is empty, handed out by drain().
struct PendingBytes {
  std::string bytes;
  std::size_t at = 0;
  // Copies bytes not yet handed out into buf[filled, cap), advancing filled;
  // false (and `bytes` emptied) once none are left.
  bool drain(char* buf, std::size_t cap, std::size_t& filled);
};

// A source over bytes held in memory.
ByteSource bytesSource(std::string bytes);

// A source that reads from a shared object with read(buf, cap) (a form, a
// gzip stream), kept alive as long as the source is.
template <class T>
ByteSource readFrom(std::shared_ptr<T> from) {
  return [from = std::move(from)](char* buf, std::size_t cap) { return from->read(buf, cap); };
}

}  // namespace vd
