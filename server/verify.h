#pragma once
// Character verification: the server's state, or the SavedVariables files
// sent so that the server finds the code the player typed in the game.
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json.h"

namespace vd {

// An empty list asks for the state; files are sent stripped, streamed.
Result<Json> verify(const Config& c, const std::vector<std::string>& svPaths);

}  // namespace vd
