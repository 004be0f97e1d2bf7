#pragma once
#include <string>

namespace vd {

// The data folder, worked out anew on each call (nothing cached, nothing
// created): "ValdrakeUploader-data" beside the program when "portable.txt"
// stands there; else $VALDRAKE_DATA_DIR when set (tests, the demo); else
// "BrackwenUploader" in the user's configuration folder; else ".".
std::string cfgDir();

// A named entry of the data folder.
std::string dataPath(const char* name);

}  // namespace vd
