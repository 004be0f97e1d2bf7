#pragma once
// Who the program says it is. The version is defined once, as the user agent
// every request sends; it is what follows "ValdrakeUploader/".
#include <string_view>

namespace vd {

inline constexpr const char* kUserAgent = "ValdrakeUploader/1.0";
inline constexpr std::string_view currentVersion = std::string_view(kUserAgent).substr(17);

}  // namespace vd
