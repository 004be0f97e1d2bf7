/*
 * Wraps libsodium's Ed25519 signing. A 32-byte seed yields the whole key pair: generate draws a
 * fresh random seed, and fromSecret decodes a stored base64 seed. signB64 makes detached
 * signatures, and verify hands off to the update check's verifySigWith. Local buffers holding
 * secret bytes are wiped with sodium_memzero once they are copied out.
 */
#include "tools/sign/signing.h"

#include <sodium.h>

#include "core/base64.h"
#include "core/format.h"
#include "update/manifest.h"

namespace vd::sign {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

KeyPair fromSeed(std::string_view seed) {
  // If libsodium cannot start, an empty KeyPair is returned instead of an error.
  if (sodium_init() < 0) return {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, bytes(seed));
  KeyPair kp{toBase64(seed), toBase64(std::string_view(reinterpret_cast<char*>(pk), sizeof pk)),
             std::string(reinterpret_cast<char*>(sk), sizeof sk)};
  sodium_memzero(sk, sizeof sk);
  return kp;
}

KeyPair generate() {
  std::string seed(crypto_sign_SEEDBYTES, '\0');
  randombytes_buf(seed.data(), seed.size());
  KeyPair kp = fromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return kp;
}

std::optional<KeyPair> fromSecret(std::string_view seedB64) {
  auto seed = fromBase64(trim(seedB64));
  // A seed of any length other than crypto_sign_SEEDBYTES is refused.
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) return std::nullopt;
  return fromSeed(*seed);
}

std::string signB64(const KeyPair& kp, std::string_view data) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, bytes(data), data.size(), bytes(kp.secret));
  return toBase64(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
}

bool verify(std::string_view publicB64, std::string_view data, std::string_view sigB64) {
  // A falsy result from verifySigWith means the signature checks out.
  return !verifySigWith(data, sigB64, trim(publicB64));
}

}  // namespace vd::sign
