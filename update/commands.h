#pragma once
#include "core/app.h"

namespace vd {

// updInfo, setUpd, selfUpdate, setLFG, installAddon, and the job "update".
void registerUpdateCommands(App& app);

}  // namespace vd
