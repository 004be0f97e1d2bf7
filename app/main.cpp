// The program: the start sequence on the process's first thread, which then
// runs the window's message loop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/compose.h"
#include "background/loop.h"
#include "core/activity_log.h"
#include "core/app.h"
#include "core/datadir.h"
#include "core/files.h"
#include "core/language.h"
#include "core/os.h"
#include "core/startup.h"
#include "platform/linux/gtk_ui.h"
#include "platform/linux/sni_tray.h"
#include "shell/tray.h"
#include "ui/assets.h"
#include "update/packages.h"
#include "update/selfupdate.h"

namespace {

constexpr const char* kTitle = "Valdrake Uploader";
constexpr const char* kEngineUrl = "https://webkitgtk.org/";

// Set once the window exists; a wake before that finds nothing to show.
std::atomic<vd::App*> wakeTarget{nullptr};

void onWake() {
  vd::App* app = wakeTarget.load();
  if (!app) return;
  app->toWindow([app](vd::Ui& w) {
    w.present();
    app->emit("shown");
  });
}

// The web view could not be made: restart once without strict loading, else
// tell the user which engine is missing and where to get it.
int fallback(bool strict, bool hu, const std::vector<std::string>& args) {
  if (strict) {
    vd::logf("a WebView2 nem indult a szigorú DLL-betöltéssel: újraindítás nélküle");
    std::vector<std::string> again = args;
    again.push_back("--updated");
    std::string exe = vd::os::exePath();
    if (!exe.empty() && vd::os::startProgram(exe, again)) return 0;
  }
  vd::messageBox(kTitle, std::string(hu ? "Hiányzik a WebKitGTK 4.1 webes motor (libwebkit2gtk-4.1). Telepítsd innen: "
                                        : "The WebKitGTK 4.1 web engine (libwebkit2gtk-4.1) is missing. Install it from: ") +
                             kEngineUrl);
  vd::os::openBrowser(kEngineUrl);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vd;
  std::vector<std::string> args(argv + 1, argv + argc);
  Flags flags = parseFlags(args);

  if (!os::singleInstance(std::chrono::milliseconds(flags.updated ? 20000 : 0), onWake)) return 0;
  // (Leftovers of an earlier self-update are removed here.)
  cleanupUpdate();

  std::unique_ptr<Config> cfg = Config::loadCfg();
  // An addon install a kill stopped halfway is put right before anything runs.
  recoverPkgs(cfg->WoW());
  bool hu = os::uiLanguageHungarian();
  App app(*cfg);
  bool strict = dllGuard(*cfg);
  setInterfaceHungarian(hu);

  bool display = GtkUi::initDisplay(&argc, &argv);
  ScreenInfo scr = GtkUi::screen();
  Size size = winSize(900, 700, scr.dpi, scr.fullWidth, scr.fullHeight);
  Size minSize = winSize(640, 520, scr.dpi, scr.fullWidth, scr.fullHeight);

  (void)makeDirs(cfgDir());
  logStart(*cfg, flags.tray, strict);

  // GTK sizes are in logical pixels: undo the monitor's scale.
  int scale = scr.dpi / 96 > 0 ? scr.dpi / 96 : 1;
  WindowOptions opt{kTitle,   size.width / scale, size.height / scale, minSize.width / scale, minSize.height / scale,
                    embedded::iconPng, dataPath("webview")};
  if (!display) {
    // Nothing to show a window or a message on: end cleanly.
    std::fprintf(stderr, "Valdrake Uploader: no display\n");
    return 0;
  }
  std::unique_ptr<GtkUi> ui = GtkUi::create(opt);
  if (!ui) return fallback(strict, hu, args);
  Tray tray;
  SniTray trayPort(*ui, embedded::iconPng, [&tray] { tray.activate(); }, [&tray] { tray.quit(); });
  TrayWindow window(*ui, tray);
  app.setWindow(&window);

  registerAll(app);
  ui->bind([&app](std::int64_t id, std::string method, std::vector<std::string> callArgs) {
    app.api(id, std::move(method), std::move(callArgs));
  });
  ui->setHtml(std::string(embedded::indexHtml));
  wakeTarget.store(&app);
  tray.install(
      trayPort, [&app] { return app.config().Tray(); }, [hu] { return trayLabels(hu); },
      [&app] { app.emit("shown"); });
  ui->onClose([&tray] { return tray.onClose(); });
  ui->onMinimize([&tray] { return tray.onMinimize(); });
  trayPort.onHostChange([&tray](bool present) { tray.hostChanged(present); });
  bool hidden = false;
  if (cfg->Tray()) {
    tray.icon(true);
    if (flags.tray) {
      tray.hideWindow();
      hidden = trayPort.hostPresent();
    }
  }
  std::unique_ptr<Loops> loops = startLoops(app);
  std::unique_ptr<UpdateLoop> updates = startUpdateLoop(app);

  ui->run(hidden);
  tray.icon(false);
  // No wake, result or event may reach the window once it is freed.
  wakeTarget.store(nullptr);
  app.setWindow(nullptr);
  ui.reset();
  // Background threads end with the process: an upload in flight is cut off
  // rather than waited for.
  std::fflush(nullptr);
  std::_Exit(0);
}
