#pragma once
// Seams through which a test stops the process at a chosen step (to show that
// the next start recovers) or steers what the program would otherwise ask the
// system. The program links kill_points.cpp, where they do nothing; only test
// programs link an object of their own that acts on them
// (tests/support/kill_points_on.cpp), so no shipped build honours them.
#include <string>
#include <string_view>

namespace vd::test_hooks {

// The exit status of a process stopped at a kill point.
inline constexpr int kKilledStatus = 86;

// Ends the process at once (no clean-up, no flush) when a test asked to stop
// at `where`; does nothing in the program.
void killPoint(std::string_view where);
// A value a test gives the program for `name`; "" in the program.
std::string testSetting(std::string_view name);
// Holds the calling thread at `where`, when a test asked for it, until the
// test lets it go; does nothing in the program. Shows what else goes on
// while a long step is under way.
void pausePoint(std::string_view where);

}  // namespace vd::test_hooks
