#pragma once
// The upkeep commands of the settings: the addon data backups, the log
// folder's clean-up and the setup check.
#include "core/app.h"

namespace vd {

void registerUpkeepCommands(App& app);

}  // namespace vd
