#pragma once
#include "core/app.h"

namespace vd {
// "init", "login", "logout", "forget", "open": the page from its first start
// to a logged-in view and back.
void registerSessionCommands(App& app);
}
