/*
 * Declares the UI page and icon as byte views defined elsewhere.
 */
#pragma once
#include <string_view>

namespace vd::embedded {
extern const std::string_view indexHtml;  // ui/index.html
extern const std::string_view iconPng;    // resources/icon.png, 256 px
}
