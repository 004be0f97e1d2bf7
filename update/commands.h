#pragma once
#include "core/app.h"

namespace vd {

// updInfo, setUpd, selfUpdate, setLFG, installAddon.
void registerUpdateCommands(App& app);

}  // namespace vd
