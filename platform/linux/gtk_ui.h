#pragma once
// The real window on Linux: a GTK 3 window holding one WebKitGTK web view.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/ui.h"

namespace vd {

struct WindowOptions {
  std::string title;
  int width = 900, height = 700;        // screen pixels
  int minWidth = 640, minHeight = 520;  // screen pixels
  std::string_view iconPng;             // the window icon, PNG bytes
  std::string profileDir;               // the web view's profile folder
};

// The monitor the window opens on: scale factor and work area in screen pixels.
struct ScreenInfo {
  int dpi = 96;
  int fullWidth = 0, fullHeight = 0;
};

class GtkUi final : public Ui {
 public:
  // Opens the display; false when there is none (the program then ends cleanly).
  static bool initDisplay(int* argc, char*** argv);
  static ScreenInfo screen();

  // Creates the window (hidden until run); nullptr when the web view cannot be made.
  static std::unique_ptr<GtkUi> create(const WindowOptions& opt);
  ~GtkUi() override;

  // Makes goApi(id, method, args) in the page deliver to `onCall`, before the
  // page's own script runs.
  void bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall);
  // Loads the page; nothing else can ever be loaded into the view.
  void setHtml(const std::string& html);
  // Decides what closing the window does: true hides it instead of quitting.
  void onClose(std::function<bool()> hideInstead) { hideOnClose_ = std::move(hideInstead); }
  // Decides what minimising does: true when the window was hidden instead.
  void onMinimize(std::function<bool()> hidden) { hideOnMinimize_ = std::move(hidden); }
  // Hides the window, and closes it the ordinary way (through onClose).
  void hide();
  void close();
  // Shows the window and runs the message loop until the window is destroyed.
  void run(bool startHidden);

  void dispatch(std::function<void()> task) override;
  void runScript(const std::string& js) override;
  void present() override;
  std::optional<std::string> pickFolder(const std::string& hint, const std::string& startDir) override;

  struct Impl;

 private:
  GtkUi();
  std::unique_ptr<Impl> impl_;
  std::function<bool()> hideOnClose_;
  std::function<bool()> hideOnMinimize_;
};

// A modal error box without owner; printed to stderr when there is no display.
void messageBox(const std::string& title, const std::string& text);

}  // namespace vd
