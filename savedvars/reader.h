#pragma once
// The SavedVariables reader: the subset of Lua the game writes into such
// files (top-level assignments of texts, numbers, booleans and nested
// tables). It runs no code, recurses at most kSvMaxDepth levels and never
// throws.
#include <string_view>

#include "core/error.h"
#include "savedvars/value.h"

namespace vd {

// The greatest depth at which a value may be read; a value at depth 41 or
// more is refused with "túl mély".
inline constexpr int kSvMaxDepth = 40;

struct SvParse {
  SvTable table;  // each assigned global by name; on failure, those before the failing statement
  Error error;    // no error, or one of the reader's fixed Hungarian messages
};

// Parses a whole file's text. Number keys use svNumberText; a bracketed key
// whose value is null or a table has no text form, so such items are read
// and dropped (Lua itself cannot address them by text either).
SvParse parseSV(std::string_view text);

}  // namespace vd
