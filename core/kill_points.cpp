/*
 * The seams as the program links them: each does nothing.
 */
#include "core/kill_points.h"

namespace vd::test_hooks {

void killPoint(std::string_view) {}
std::string testSetting(std::string_view) { return {}; }
void pausePoint(std::string_view) {}

}  // namespace vd::test_hooks
