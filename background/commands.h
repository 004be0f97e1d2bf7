#pragma once
#include "core/app.h"

namespace vd {

// The commands upload, markDone and setAuto, and the job "auto".
void registerBackgroundCommands(App& app);

}  // namespace vd
