#include "app/run_program.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/compose.h"
#include "bridge/setup_check.h"
#include "background/loop.h"
#include "core/activity_log.h"
#include "core/app.h"
#include "core/datadir.h"
#include "core/files.h"
#include "core/language.h"
#include "core/os.h"
#include "core/version.h"
#include "ui/assets.h"
#include "update/packages.h"
#include "update/selfupdate.h"
#include "update/update_pass.h"

namespace vd {
namespace {

// Set once the window exists; a wake before that finds nothing to show.
// (Where the wake is a window message, the tray's window answers it and this
// is never called.)
std::atomic<App*> wakeTarget{nullptr};

void onWake() {
  App* app = wakeTarget.load();
  if (!app) return;
  app->toWindow([app](Ui& w) {
    w.present();
    app->emit("shown");
  });
}

// The web view could not be made: restart once without strict loading, else
// tell the user which engine is missing and where to get it.
int fallback(bool strict, bool hu, const std::vector<std::string>& args, StartPlatform& platform) {
  if (strict) {
    logf("a WebView2 nem indult a szigorú DLL-betöltéssel: újraindítás nélküle");
    std::vector<std::string> again = args;
    again.push_back("--updated");
    std::string exe = os::exePath();
    if (!exe.empty() && os::startProgram(exe, again)) return 0;
  }
  platform.engineMissing(hu);
  return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, StartPlatform& platform) {
  Flags flags = parseFlags(args);
  if (flags.version) {
    // Answered before anything else: no lock, no settings, no display.
    std::printf("Valdrake Uploader %s\n", std::string(currentVersion).c_str());
    return 0;
  }

  if (!os::singleInstance(std::chrono::milliseconds(flags.updated ? 20000 : 0), onWake)) return 0;
  // Leftovers of an earlier self-update go first.
  cleanupUpdate();

  std::unique_ptr<Config> cfg = Config::loadCfg();
  // An addon install a kill stopped halfway is put right before anything runs.
  recoverPkgs(cfg->WoW());
  bool hu = os::uiLanguageHungarian();
  App app(*cfg);
  bool strict = dllGuard(*cfg);
  setInterfaceHungarian(hu);

  bool display = platform.openDisplay();
  Screen scr = platform.screen();
  Size size = winSize(900, 700, scr.dpi, scr.fullWidth, scr.fullHeight);
  Size minSize = winSize(640, 520, scr.dpi, scr.fullWidth, scr.fullHeight);

  (void)makeDirs(cfgDir());
  logStart(*cfg, flags.tray, strict);

  if (!display) {
    // Nothing to show a window or a message on: end cleanly.
    std::fprintf(stderr, "Valdrake Uploader: no display\n");
    return 0;
  }
  Tray tray;
  std::unique_ptr<StartWindow> window = platform.createWindow({kWindowTitle, size, minSize, dataPath("webview"), scr.dpi}, tray);
  if (!window) return fallback(strict, hu, args, platform);
  TrayPort& trayPort = window->trayPort();
  TrayWindow trayWindow(window->ui(), tray);
  app.setWindow(&trayWindow);

  registerAll(app);
  setTrayHostProbe([&trayPort] { return trayPort.hostPresent(); });
  window->bind([&app](std::int64_t id, std::string method, std::vector<std::string> callArgs) {
    app.api(id, std::move(method), std::move(callArgs));
  });
  window->setHtml(std::string(embedded::indexHtml));
  wakeTarget.store(&app);
  tray.install(
      trayPort, [&app] { return app.config().Tray(); }, [hu] { return trayLabels(hu); },
      [&app] { app.emit("shown"); });
  bool hidden = false;
  if (cfg->Tray()) {
    tray.icon(true);
    if (flags.tray) {
      tray.hideWindow();
      // Without a tray host the window shows after all: nothing else could bring it back.
      hidden = trayPort.hostPresent();
    }
  }
  std::unique_ptr<AutomationLoop> loops = startAutomationLoop(app);
  std::unique_ptr<UpdateLoop> updates = startUpdateLoop(app);

  window->run(hidden);
  setTrayHostProbe({});
  tray.icon(false);
  // No wake, result or event may reach the window once it is freed.
  wakeTarget.store(nullptr);
  app.setWindow(nullptr);
  window.reset();
  // Background threads end with the process: an upload in flight is cut off
  // rather than waited for.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vd
