#pragma once
#include "core/app.h"

namespace vd {
// setTray and setAutostart.
void registerShellCommands(App& app);
}
