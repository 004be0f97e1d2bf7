#pragma once
// How commands read their arguments. None of these ever fails: missing or
// mistyped values give the empty text, false or an empty list.
#include <cstddef>
#include <string>
#include <vector>

#include "core/app.h"

namespace vd {

// Argument i decoded as a JSON string; "" when missing or not a string.
std::string argText(const Args& args, std::size_t i);
// True exactly when argument i as text is "1".
bool argFlag(const Args& args, std::size_t i);
// Argument i as a list of texts; elements that are not strings become "".
std::vector<std::string> argList(const Args& args, std::size_t i);

// The arguments for the log: one compact JSON array, cut at 300 bytes + "…".
std::string argsText(const Args& args);

}  // namespace vd
