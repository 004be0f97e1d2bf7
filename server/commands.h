#pragma once
#include "core/app.h"

namespace vd {
// "verify", and the jobs "items" and "people" of the automation loop.
void registerServerCommands(App& app);
}
