/*
 * Hands out pre-made bytes in pieces, and wraps an in-memory string as a ByteSource that drains
 * it.
 */
#include "server/byte_source.h"

#include <algorithm>
#include <cstring>

namespace vd {

bool PendingBytes::drain(char* buf, std::size_t cap, std::size_t& filled) {
  // Once exhausted, the buffer and the offset are reset, so the holder can refill bytes and start
  // again at 0.
  if (at == bytes.size()) {
    bytes.clear();
    at = 0;
    return false;
  }
  // Copies 0 bytes and still returns true when buf is already full.
  std::size_t n = std::min(cap - filled, bytes.size() - at);
  std::memcpy(buf + filled, bytes.data() + at, n);
  at += n;
  filled += n;
  return true;
}

ByteSource bytesSource(std::string bytes) {
  auto data = std::make_shared<PendingBytes>(PendingBytes{std::move(bytes)});
  // drain's result is not needed here: once the bytes run out, n stays 0, which ends the stream.
  // Copies of the function share the same data.
  return [data](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = 0;
    data->drain(buf, cap, n);
    return n;
  };
}

}  // namespace vd
