#include "app/compose.h"

#include "bridge/log_command.h"
#include "logs/commands.h"

namespace vd {

void registerAll(App& app) {
  registerBridgeCommands(app);
  registerLogsCommands(app);
}

}  // namespace vd
