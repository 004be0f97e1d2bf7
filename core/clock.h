#pragma once
// The program's clocks and its one form of a time as a number.
#include <chrono>
#include <cstdint>

namespace vd {

using Clock = std::chrono::system_clock;
// For waits (back-off, the people sync's gap): a wall clock stepped back must
// not stretch them.
using SteadyClock = std::chrono::steady_clock;

// Whole seconds since 1970, rounded down: the form settings, file stamps and
// the server keep times in.
inline std::int64_t unixSeconds(std::chrono::nanoseconds sinceEpoch) {
  return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
}
inline std::int64_t unixSeconds(Clock::time_point t) { return unixSeconds(t.time_since_epoch()); }

}  // namespace vd
