/*
 * Registers every subsystem's commands and jobs on the App in one fixed sequence: bridge, session,
 * server, logs, update, background, shell, then upkeep.
 */
#include "app/compose.h"

#include "background/commands.h"
#include "bridge/log_command.h"
#include "bridge/session_commands.h"
#include "bridge/upkeep_commands.h"
#include "server/commands.h"
#include "logs/commands.h"
#include "shell/commands.h"
#include "update/commands.h"

namespace vd {

void registerAll(App& app) {
  registerBridgeCommands(app);
  registerSessionCommands(app);
  registerServerCommands(app);
  registerLogsCommands(app);
  registerUpdateCommands(app);
  registerBackgroundCommands(app);
  registerShellCommands(app);
  registerUpkeepCommands(app);
}

}  // namespace vd
