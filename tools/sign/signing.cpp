#include "tools/sign/signing.h"

#include <sodium.h>

namespace vd::sign {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string toB64(std::string_view raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(raw), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> fromB64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

KeyPair fromSeed(std::string_view seed) {
  if (sodium_init() < 0) return {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, bytes(seed));
  KeyPair kp{toB64(seed), toB64(std::string_view(reinterpret_cast<char*>(pk), sizeof pk)),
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
  auto seed = fromB64(seedB64);
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) return std::nullopt;
  return fromSeed(*seed);
}

std::string signB64(const KeyPair& kp, std::string_view data) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, bytes(data), data.size(), bytes(kp.secret));
  return toB64(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
}

bool verify(std::string_view publicB64, std::string_view data, std::string_view sigB64) {
  auto pk = fromB64(publicB64);
  auto sig = fromB64(sigB64);
  if (sodium_init() < 0 || !pk || pk->size() != crypto_sign_PUBLICKEYBYTES || !sig || sig->size() != crypto_sign_BYTES)
    return false;
  return crypto_sign_verify_detached(bytes(*sig), bytes(data), data.size(), bytes(*pk)) == 0;
}

std::string sha256Hex(std::string_view data) {
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, bytes(data), data.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sum) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace vd::sign
