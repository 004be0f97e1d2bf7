#pragma once
// Deterministic SavedVariables files in the game's own style: tab
// indentation, `-- [n]` after positional items, nested tables, escaped
// texts. The same size and seed always give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vd::gen {

// A `ValdrakeDB = { ... }` file of at least `bytes` bytes (a little more:
// the last session and the closing lines are finished).
std::string savedVariables(std::size_t bytes, std::uint64_t seed = 1);

}  // namespace vd::gen
