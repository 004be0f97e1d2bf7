#pragma once
// Joining raw deflate streams made one by one into one stream. A compressor
// without a streaming interface ends each piece with a final block and stops
// at a bit that it does not report; joinable() finds both by walking the
// piece's blocks, clears the final mark and ends the piece on a byte with an
// empty stored block, as a sync flush would. The pieces then follow each
// other as one stream, the last one left as it is.
#include <cstdint>
#include <string>

#include "core/error.h"

namespace vd {

// Makes `piece`, one complete raw deflate stream, joinable to a next one.
// An error when the piece is not a well-formed deflate stream.
Error makeJoinable(std::string& piece);

}  // namespace vd
