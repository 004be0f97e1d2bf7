#pragma once
// Who the program says it is. The version comes from the project's version
// (VD_VERSION); the user agent every request sends carries it after
// "ValdrakeUploader/".
#include <string_view>

#include "core/version_number.h"

namespace vd {

inline constexpr const char* kUserAgent = "ValdrakeUploader/" VD_VERSION;
inline constexpr std::string_view currentVersion = std::string_view(kUserAgent).substr(17);

}  // namespace vd
