/*
 * Supplies trustedKeys: the release key alone, in a separately linked library.
 */
#include "update/release_key.h"

namespace vd {

std::vector<std::string_view> trustedKeys() { return {kReleaseKey}; }

}  // namespace vd
