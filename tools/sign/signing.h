#pragma once
// Ed25519 key pairs and detached signatures as the update check reads them:
// standard base64 with padding. Keys are stored as their 32-byte seed.
#include <optional>
#include <string>
#include <string_view>

namespace vd::sign {

struct KeyPair {
  std::string secretB64;  // the seed
  std::string publicB64;  // 32 bytes
  std::string secret;     // libsodium's 64-byte secret key
};

KeyPair generate();
// The pair of a stored seed (white space around it ignored).
std::optional<KeyPair> fromSecret(std::string_view seedB64);
// The pair of a raw 32-byte seed (tests use a fixed one).
KeyPair fromSeed(std::string_view seed);
std::string signB64(const KeyPair& kp, std::string_view data);
// The update check's own test (update/manifest.h) against one key.
bool verify(std::string_view publicB64, std::string_view data, std::string_view sigB64);

}  // namespace vd::sign
