// The program on Windows: the Win32 window with its WebView2 view and the
// notification-area tray under the shared start sequence (app/run_program.h). The
// wake of a second copy is WM_SHOWAPP, which the tray's window procedure
// answers.
#include <string>
#include <vector>

#include "app/run_program.h"
#include "core/os.h"
#include "platform/windows/win_tray.h"
#include "platform/windows/win_ui.h"

namespace {

constexpr const char* kRuntimeUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

class WinPlatform final : public vd::StartPlatform {
 public:
  bool openDisplay() override { return true; }
  vd::Screen screen() override {
    vd::win::ScreenInfo s = vd::win::screen();
    return {s.dpi, s.fullWidth, s.fullHeight};
  }
  std::unique_ptr<vd::StartWindow> createWindow(const vd::WindowPlan& plan, vd::Tray& tray) override {
    vd::win::WindowOptions opt{plan.title,         plan.size.width,     plan.size.height,
                               plan.minSize.width, plan.minSize.height, plan.profileDir,
                               plan.dpi};
    std::unique_ptr<vd::win::WinUi> ui = vd::win::WinUi::create(opt);
    if (!ui) return nullptr;
    // The tray subclasses the window: close, minimise, its icon and WM_SHOWAPP.
    return std::make_unique<vd::WindowWithTray<vd::win::WinUi, vd::win::WinTray>>(
        std::move(ui), [&tray](vd::win::WinUi& u) { return vd::win::WinTray(u.handle(), tray); });
  }
  void engineMissing(bool hu) override {
    vd::win::messageBox(vd::kWindowTitle,
                        std::string(hu ? "Hiányzik a Microsoft Edge WebView2 futtatókörnyezet. Telepítsd innen: "
                                       : "The Microsoft Edge WebView2 runtime is missing. Install it from: ") +
                            kRuntimeUrl);
    vd::os::openBrowser(kRuntimeUrl);
  }
};

}  // namespace

int main() {
  WinPlatform platform;
  return vd::runProgram(vd::win::commandLineArgs(), platform);
}
