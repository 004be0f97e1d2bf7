#pragma once
#include "core/app.h"

namespace vd {
// Fills the dispatcher and the job table with every subsystem's commands.
void registerAll(App& app);
}
