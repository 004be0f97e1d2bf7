#include "core/kill_points.h"

namespace vd::testing {

void killPoint(std::string_view) {}
std::string testSetting(std::string_view) { return {}; }

}  // namespace vd::testing
