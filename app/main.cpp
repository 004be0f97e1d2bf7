// The program on Linux: the GTK window with its WebKitGTK view and the
// StatusNotifierItem tray under the shared start sequence (app/run_program.h).
#include <string>
#include <vector>

#include "app/run_program.h"
#include "core/os.h"
#include "platform/linux/gtk_ui.h"
#include "platform/linux/sni_tray.h"
#include "ui/assets.h"

namespace {

constexpr const char* kEngineUrl = "https://webkitgtk.org/";

class GtkPlatform final : public vd::StartPlatform {
 public:
  GtkPlatform(int* argc, char*** argv) : argc_(argc), argv_(argv) {}
  bool openDisplay() override { return vd::GtkUi::initDisplay(argc_, argv_); }
  vd::Screen screen() override {
    vd::ScreenInfo s = vd::GtkUi::screen();
    return {s.dpi, s.fullWidth, s.fullHeight};
  }
  std::unique_ptr<vd::StartWindow> createWindow(const vd::WindowPlan& plan, vd::Tray& tray) override {
    // GTK sizes are in logical pixels: undo the monitor's scale.
    int scale = plan.dpi / 96 > 0 ? plan.dpi / 96 : 1;
    // The plan is in screen pixels, so each side is divided by the whole-number scale. At 192 DPI
    // the scale is 2, and a 1800x1400 plan opens as 900x700. At 144 DPI, 144/96 is 1, so nothing
    // changes. Below 96 DPI the division gives 0, and the scale falls back to 1.
    vd::WindowOptions opt{plan.title,
                          plan.size.width / scale,
                          plan.size.height / scale,
                          plan.minSize.width / scale,
                          plan.minSize.height / scale,
                          vd::embedded::iconPng,
                          plan.profileDir};
    std::unique_ptr<vd::GtkUi> ui = vd::GtkUi::create(opt);
    // A null GtkUi means the web view could not be made; runProgram then restarts without strict
    // loading or calls engineMissing.
    if (!ui) return nullptr;
    // The SniTray is built from the finished GtkUi. Its show and quit actions capture the shared
    // Tray by reference, so the Tray must outlive this window.
    auto w = std::make_unique<vd::WindowWithTray<vd::GtkUi, vd::SniTray>>(std::move(ui), [&tray](vd::GtkUi& u) {
      return vd::SniTray(u, vd::embedded::iconPng, [&tray] { tray.showWindow(); }, [&tray] { tray.quit(); });
    });
    // The handlers return the Tray's answer, so the Tray decides what closing and minimising do.
    w->window().onClose([&tray] { return tray.onClose(); });
    w->window().onMinimize([&tray] { return tray.onMinimize(); });
    // Tells the Tray when a StatusNotifierItem host appears or goes away.
    w->port().onHostChange([&tray](bool present) { tray.hostChanged(present); });
    return w;
  }
  void engineMissing(bool hu) override {
    vd::messageBox(vd::kWindowTitle,
                   std::string(hu ? "Hiányzik a WebKitGTK 4.1 webes motor (libwebkit2gtk-4.1). Telepítsd innen: "
                                  : "The WebKitGTK 4.1 web engine (libwebkit2gtk-4.1) is missing. Install it from: ") +
                       kEngineUrl);
    vd::os::openBrowser(kEngineUrl);
  }

 private:
  // Point into main's argc and argv so that GtkUi::initDisplay can rewrite them.
  int* argc_;
  char*** argv_;
};

}  // namespace

int main(int argc, char** argv) {
  // The arguments are copied before openDisplay runs, so they keep any options that GTK's display
  // setup removes from argc and argv.
  std::vector<std::string> args(argv + 1, argv + argc);
  GtkPlatform platform(&argc, &argv);
  return vd::runProgram(args, platform);
}
