// The headless driver: the real App on a window-less platform. One call per
// input line as [id, "method", [args…]]; each script the page would run is
// written to standard output, one per line. "!tick NAME" runs a background
// job once, "!wait" waits for the calls and tasks started so far (see
// driver.h). --loops also runs the background loops. --page prints the
// interface page exactly as the program embeds it, and exits.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/compose.h"
#include "background/loop.h"
#include "bridge/setup_check.h"
#include "core/activity_log.h"
#include "core/app.h"
#include "core/datadir.h"
#include "core/files.h"
#include "core/language.h"
#include "core/os.h"
#include "core/start_steps.h"
#include "platform/headless/headless_tray.h"
#include "platform/headless/headless_ui.h"
#include "shell/tray.h"
#include "tools/headless/driver.h"
#include "ui/assets.h"
#include "update/packages.h"
#include "update/selfupdate.h"
#include "update/update_pass.h"

int main(int argc, char** argv) {
  using namespace vd;
#ifdef _WIN32
  // The same bytes as on every other system: no carriage returns added to
  // the lines written (the tray's lines on standard error too), none taken
  // away from the lines read.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  bool loops = false;
  for (const auto& a : args) {
    if (a == "--loops") loops = true;
    if (a == "--page") {
      std::fwrite(embedded::indexHtml.data(), 1, embedded::indexHtml.size(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }

  // As the program does at start: a self-update or an addon install that a
  // kill stopped halfway is put right first.
  cleanupUpdate();
  std::unique_ptr<Config> cfg = Config::loadCfg();
  recoverPkgs(cfg->WoW());
  bool hu = os::uiLanguageHungarian();
  setInterfaceHungarian(hu);
  // As the program does at start: the data folder exists from here on.
  (void)makeDirs(cfgDir());
  std::mutex outMu;
  HeadlessUi ui([&outMu](const std::string& js) {
    std::lock_guard lock(outMu);
    std::fwrite(js.data(), 1, js.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  {
    App app(*cfg);
    // The tray as the program sets it up: an icon at start when the option
    // is on, none left behind at the end.
    HeadlessTrayPort trayPort;
    Tray tray;
    TrayWindow window(ui, tray);
    app.setWindow(&window);
    tray.install(
        trayPort, [&app] { return app.config().Tray(); },
        [hu] { return trayLabels(hu); },
        [&app] { app.emit("shown"); });
    if (cfg->Tray()) ui.dispatch([&tray] { tray.icon(true); });
    registerAll(app);
    setTrayHostProbe([&trayPort] { return trayPort.hostPresent(); });
    std::unique_ptr<AutomationLoop> bg = loops ? startAutomationLoop(app) : nullptr;
    std::unique_ptr<UpdateLoop> updates = loops ? startUpdateLoop(app) : nullptr;

    std::string line;
    while (std::getline(std::cin, line)) driveLine(app, ui, line);
    app.waitIdle();
    setTrayHostProbe({});
    ui.dispatch([&tray] { tray.icon(false); });
    ui.drain();
  }
  ui.drain();
  return 0;
}
