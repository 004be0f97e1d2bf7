/*
 * Registers "log", which writes the page's first argument to the activity log and answers true.
 */
#include "bridge/log_command.h"

#include "core/activity_log.h"
#include "core/args.h"

namespace vd {

void registerBridgeCommands(App& app) {
  app.addCommand("log", [](App&, Config&, const Args& args) -> Json {
    logf("felület: %s", argText(args, 0));
    return true;
  });
}

}  // namespace vd
