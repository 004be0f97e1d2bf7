/*
 * Hashes the whole text with libsodium's SHA-256 into a 32-byte buffer and hex-encodes it through
 * toHex.
 */
#include "core/digest.h"

#include <sodium.h>

#include "core/format.h"

namespace vd {

std::string sha256Hex(std::string_view data) {
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return toHex(std::string_view(reinterpret_cast<const char*>(sum), sizeof sum));
}

}  // namespace vd
