#pragma once
#include "core/app.h"

namespace vd {
// The bridge's own command: "log", the page's text into the activity log.
void registerBridgeCommands(App& app);
}
