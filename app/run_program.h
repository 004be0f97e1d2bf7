#pragma once
// The start sequence, one for every platform: single instance, leftovers of a
// self-update, settings, addon packages left halfway, language, App, dll
// guard, start line, window, bridge, page, tray, loops, message loop, end.
// The platform supplies the window, its tray half and what to tell the user
// when the web engine is missing (StartPlatform).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/start_steps.h"
#include "core/ui.h"
#include "shell/tray.h"

namespace vd {

// The window as the start sequence drives it.
class StartWindow {
 public:
  virtual ~StartWindow() = default;
  // The window as the commands see it.
  virtual Ui& ui() = 0;
  // The platform half of the tray, made with the window.
  virtual TrayPort& trayPort() = 0;
  // Makes goApi(id, method, args) in the page deliver to `onCall`, before
  // the page's own script runs.
  virtual void bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall) = 0;
  virtual void setHtml(const std::string& html) = 0;
  // Shows the window (unless startHidden) and runs the message loop until
  // the window is destroyed.
  virtual void run(bool startHidden) = 0;
};

// The screen the window opens on: its DPI (96 where unknown) and the
// full-screen area in screen pixels (a side of 0: unknown).
struct Screen {
  int dpi = 96;
  int fullWidth = 0, fullHeight = 0;
};

// A platform's window W with its tray half P, made from the window by
// `makePort`; the tray half goes first at the end.
template <class W, class P>
class WindowWithTray final : public StartWindow {
 public:
  template <class MakePort>
  WindowWithTray(std::unique_ptr<W> window, MakePort makePort)
      : window_(std::move(window)), port_(makePort(*window_)) {}
  W& window() { return *window_; }
  P& port() { return port_; }
  Ui& ui() override { return *window_; }
  TrayPort& trayPort() override { return port_; }
  void bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall) override {
    window_->bind(std::move(onCall));
  }
  void setHtml(const std::string& html) override { window_->setHtml(html); }
  void run(bool startHidden) override { window_->run(startHidden); }

 private:
  std::unique_ptr<W> window_;
  P port_;
};

struct WindowPlan {
  std::string title;
  Size size, minSize;  // screen pixels
  std::string profileDir;
  int dpi = 96;  // of the screen the sizes were made for
};

class StartPlatform {
 public:
  virtual ~StartPlatform() = default;
  // Whether there is anything to show a window on.
  virtual bool openDisplay() = 0;
  virtual Screen screen() = 0;
  // The window with its web view and tray half, hidden until run; nullptr
  // when the web view cannot be made. The tray's clicks, menu, close and
  // minimise go to `tray`.
  virtual std::unique_ptr<StartWindow> createWindow(const WindowPlan& plan, Tray& tray) = 0;
  // The web engine is missing: tell the user in the interface language and
  // open the page where to get it.
  virtual void engineMissing(bool hu) = 0;
};

inline constexpr const char* kWindowTitle = "Valdrake Uploader";

// Runs the program with the arguments after its name; the exit code. Once
// the window has run, the process ends here without returning.
int runProgram(const std::vector<std::string>& args, StartPlatform& platform);

}  // namespace vd
