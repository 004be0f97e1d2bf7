#pragma once
#include "core/app.h"

namespace vd {

// The commands "browse" (pick the game folder) and "scan" (the combat log list).
void registerLogsCommands(App& app);

}  // namespace vd
