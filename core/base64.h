#pragma once
// Standard base64 (RFC 4648 alphabet, padded), as settings and manifests use it.
#include <optional>
#include <string>
#include <string_view>

namespace vd {

std::string toBase64(std::string_view bytes);
// nullopt unless the whole text is valid padded base64.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace vd
