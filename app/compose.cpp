#include "app/compose.h"

#include "bridge/log_command.h"

namespace vd {

void registerAll(App& app) {
  registerBridgeCommands(app);
}

}  // namespace vd
