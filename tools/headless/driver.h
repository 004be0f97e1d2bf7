#pragma once
// The headless driver's input, one line at a time: a call as the page sends
// it, "!tick NAME" (one background job, once, guarded) or "!wait" (every call
// and task started so far has ended and its scripts are written).
#include <string>
#include <vector>

#include "background/loop.h"
#include "core/app.h"
#include "platform/headless/headless_ui.h"

namespace vd {

// The jobs "!tick NAME" runs by name: the automation loop's ("items",
// "auto", "people", "tidy") and the update pass ("update").
std::vector<LoopJob> tickJobs();

// Handles one line; never throws for what a call or a job does. `jobs` are
// the jobs "!tick" knows.
void driveLine(App& app, HeadlessUi& ui, const std::string& line, const std::vector<LoopJob>& jobs = tickJobs());

}  // namespace vd
