#pragma once
// The address of a page of the stats server, opened in the user's browser.
#include <string>
#include <string_view>

#include "core/error.h"

namespace vd {

// The server origin followed by the path, when the path is "/" followed by
// path characters only (letters, digits, "-._~!$&'()*+,;=:", "%" with two hex
// digits, single "/"; never "//", "@", "\", "?", "#", a space or a control
// character) and the address so made keeps the server's origin. Anything else
// is refused: the text comes from the page.
Result<std::string> pageUrl(const std::string& server, std::string_view path);

}  // namespace vd
