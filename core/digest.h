#pragma once
// Digests of whole texts, as manifests and the stand-in's records give them.
#include <string>
#include <string_view>

namespace vd {

// SHA-256 as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

}  // namespace vd
