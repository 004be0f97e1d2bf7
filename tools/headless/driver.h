#pragma once
// The headless driver's input, one line at a time: a call as the page sends
// it, "!tick NAME" (one background job, once, guarded) or "!wait" (every call
// and task started so far has ended and its scripts are written).
#include <string>

#include "core/app.h"
#include "platform/headless/headless_ui.h"

namespace vd {

// Handles one line; never throws for what a call or a job does.
void driveLine(App& app, HeadlessUi& ui, const std::string& line);

}  // namespace vd
