#pragma once
// Reading JSON from outside (server answers, calls from the page, the update
// manifest) with a bound on nesting.
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vd {

// Deepest nesting of arrays and objects accepted: well above anything the
// program exchanges (SavedVariables stop at 40 levels), far below what
// copying or encoding a value recursively can bear.
inline constexpr int kMaxJsonDepth = 128;

// Parses a JSON text nested at most kMaxJsonDepth deep; otherwise an error
// that says why ("JSON nested deeper than 128 levels", "not valid JSON").
// jsonParse applies the same bound. Never throws.
Result<Json> jsonRead(std::string_view text);

}  // namespace vd
