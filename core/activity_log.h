#pragma once
// The activity log "uploader.log" in the data folder: one line per event,
// "YYYY-MM-DD hh:mm:ss  message", rotated to ".old" once above 1 MiB.
#include <string_view>

#include "core/format.h"

namespace vd {

// Appends one finished line. Never fails towards the caller and never
// creates the data folder: a line that cannot be written is lost.
void logLine(std::string_view message);

template <class... A>
void logf(std::string_view fmt, const A&... args) {
  logLine(format(fmt, {FmtArg(args)...}));
}

}  // namespace vd
