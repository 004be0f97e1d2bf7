#include "shell/commands.h"

#include "core/args.h"
#include "core/activity_log.h"
#include "shell/autostart.h"

namespace vd {

namespace {

// The icon belongs to the window's thread; the commands run on their own.
void iconOnWindow(App& app, bool show) {
  app.toWindow([show](Ui& w) { w.trayIcon(show); });
}

Json setTrayCommand(App& app, Config& c, const Args& args) {
  bool on = argFlag(args, 0);
  c.setTray(on);
  // The autostart entry never outlives the tray option.
  if (!on && c.Autostart()) {
    (void)setAutostart(false);
    c.setAutostart(false);
  }
  c.save();
  iconOnWindow(app, on);
  return {{"tray", c.Tray()}, {"autostart", c.Autostart()}};
}

Json setAutostartCommand(App& app, Config& c, const Args& args) {
  bool on = argFlag(args, 0);
  if (Error e = setAutostart(on)) {
    logf("indítás a Windows-szal: %v", e);
    return {{"ok", false}, {"tray", c.Tray()}, {"autostart", c.Autostart()}};
  }
  c.setAutostart(on);
  // Starting hidden needs the tray: switching autostart on forces it on.
  if (on) {
    c.setTray(true);
    iconOnWindow(app, true);
  }
  c.save();
  return {{"ok", true}, {"tray", c.Tray()}, {"autostart", c.Autostart()}};
}

}  // namespace

void registerShellCommands(App& app) {
  app.addCommand("setTray", setTrayCommand);
  app.addCommand("setAutostart", setAutostartCommand);
}

}  // namespace vd
