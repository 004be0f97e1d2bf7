#pragma once
// The one reading of a call from the page, [id, "method", [args…]], shared
// by every platform's window and the headless driver. The channel the call
// then goes through is core/page_channel.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace vd {

struct PageCall {
  std::int64_t id = 0;
  std::string method;
  Args args;  // each still JSON text
};

// The call in `text`, or nullopt when it is none: not a JSON array, fewer
// than two elements, an id that is not a whole number within 64 signed bits
// (a fraction would be answered under another call's id), or a method that
// is not a string. Arguments that are not an array count as none.
std::optional<PageCall> parseCall(std::string_view text);

}  // namespace vd
