// The program on Windows: the start sequence on the process's first thread,
// which then runs the window's message loop. The same steps as main.cpp with
// the Windows window, tray and wake (WM_SHOWAPP reaches the tray's window
// procedure; the single-instance callback is not used here).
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
#include "platform/windows/win_tray.h"
#include "platform/windows/win_ui.h"
#include "shell/tray.h"
#include "ui/assets.h"
#include "update/packages.h"
#include "update/selfupdate.h"

namespace {

constexpr const char* kTitle = "Valdrake Uploader";
constexpr const char* kRuntimeUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The web view could not be made: restart once without strict loading, else
// tell the user that the WebView2 runtime is missing and where to get it.
int fallback(bool strict, bool hu, const std::vector<std::string>& args) {
  if (strict) {
    vd::logf("a WebView2 nem indult a szigorú DLL-betöltéssel: újraindítás nélküle");
    std::vector<std::string> again = args;
    again.push_back("--updated");
    std::string exe = vd::os::exePath();
    if (!exe.empty() && vd::os::startProgram(exe, again)) return 0;
  }
  vd::win::messageBox(kTitle, std::string(hu ? "Hiányzik a Microsoft Edge WebView2 futtatókörnyezet. Telepítsd innen: "
                                             : "The Microsoft Edge WebView2 runtime is missing. Install it from: ") +
                                  kRuntimeUrl);
  vd::os::openBrowser(kRuntimeUrl);
  return 0;
}

}  // namespace

int main() {
  using namespace vd;
  std::vector<std::string> args = win::commandLineArgs();
  Flags flags = parseFlags(args);

  if (!os::singleInstance(std::chrono::milliseconds(flags.updated ? 20000 : 0), {})) return 0;
  cleanupUpdate();

  std::unique_ptr<Config> cfg = Config::loadCfg();
  recoverPkgs(cfg->WoW());
  bool hu = os::uiLanguageHungarian();
  App app(*cfg);
  bool strict = dllGuard(*cfg);
  setInterfaceHungarian(hu);

  win::ScreenInfo scr = win::screen();
  Size size = winSize(900, 700, scr.dpi, scr.fullWidth, scr.fullHeight);
  Size minSize = winSize(640, 520, scr.dpi, scr.fullWidth, scr.fullHeight);

  (void)makeDirs(cfgDir());
  logStart(*cfg, flags.tray, strict);

  win::WindowOptions opt{kTitle, size.width, size.height, minSize.width, minSize.height, dataPath("webview")};
  std::unique_ptr<win::WinUi> ui = win::WinUi::create(opt);
  if (!ui) return fallback(strict, hu, args);
  Tray tray;
  TrayWindow window(*ui, tray);
  app.setWindow(&window);

  registerAll(app);
  ui->bind([&app](std::int64_t id, std::string method, std::vector<std::string> callArgs) {
    app.api(id, std::move(method), std::move(callArgs));
  });
  ui->setHtml(std::string(embedded::indexHtml));
  win::WinTray trayPort(ui->handle(), tray);
  tray.install(
      trayPort, [&app] { return app.config().Tray(); }, [hu] { return trayLabels(hu); },
      [&app] { app.emit("shown"); });
  bool hidden = false;
  if (cfg->Tray()) {
    tray.icon(true);
    if (flags.tray) {
      tray.hideWindow();
      hidden = true;
    }
  }
  std::unique_ptr<Loops> loops = startLoops(app);
  std::unique_ptr<UpdateLoop> updates = startUpdateLoop(app);

  ui->run(hidden);
  tray.icon(false);
  app.setWindow(nullptr);
  ui.reset();
  std::fflush(nullptr);
  std::_Exit(0);
}
