#include "app/compose.h"

#include "bridge/log_command.h"
#include "bridge/session_commands.h"
#include "logs/commands.h"

namespace vd {

void registerAll(App& app) {
  registerBridgeCommands(app);
  registerSessionCommands(app);
  registerLogsCommands(app);
}

}  // namespace vd
