#pragma once
// Reads the Lua subset that the game writes into SavedVariables files into
// JSON: tables become objects with text keys (sequences get "1", "2", …),
// numbers doubles, bare words other than true/false null. Runs no code.
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vd::standin {

// The top-level assignments as one object, or the first fault.
Result<Json> parseLua(std::string_view text);

}  // namespace vd::standin
