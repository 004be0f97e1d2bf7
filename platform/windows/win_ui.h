#pragma once
// The real window on Windows: a Win32 window holding one WebView2 view.
// Same contract as the GTK window (platform/linux/gtk_ui.h); the tray
// (win_tray.h) subclasses this window for close, minimise and the wake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ui.h"

namespace vd::win {

struct WindowOptions {
  std::string title;
  int width = 900, height = 700;        // screen pixels
  int minWidth = 640, minHeight = 520;  // screen pixels
  std::string profileDir;               // the web view's user data folder
  int dpi = 96;                         // the sizes are for this DPI
};

// The system DPI (96 without GetDpiForSystem) and the full-screen client
// area (SM_CXFULLSCREEN, SM_CYFULLSCREEN).
struct ScreenInfo {
  int dpi = 96;
  int fullWidth = 0, fullHeight = 0;
};
ScreenInfo screen();

class WinUi final : public Ui {
 public:
  // Creates the window (hidden until run) and its web view; nullptr when the
  // WebView2 runtime is missing or the view cannot be made.
  static std::unique_ptr<WinUi> create(const WindowOptions& opt);
  ~WinUi() override;

  // The window's handle (HWND), for the tray.
  void* handle() const;
  // Makes goApi(id, method, args) in the page deliver to `onCall`, before the
  // page's own script runs.
  void bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall);
  // Loads the page; nothing else can ever be loaded into the view.
  void setHtml(const std::string& html);
  // Shows the window (unless startHidden) and runs the message loop until
  // the window is destroyed.
  void run(bool startHidden);

  void dispatch(std::function<void()> task) override;
  void runScript(const std::string& js) override;
  void present() override;
  // The shell's folder browser, owned by this window, with the hint above
  // the tree, starting at "C:\Program Files (x86)" (the Windows start folder
  // whatever startDir says), without a new-folder button.
  std::optional<std::string> pickFolder(const std::string& hint, const std::string& startDir) override;

  struct Impl;

 private:
  WinUi();
  std::unique_ptr<Impl> impl_;
};

// The program's arguments after its name, in UTF-8 (the C runtime's argv is
// in the ANSI code page).
std::vector<std::string> commandLineArgs();

// A modal error box without owner window.
void messageBox(const std::string& title, const std::string& text);

}  // namespace vd::win
