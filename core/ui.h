#pragma once
// The window as the core sees it. The platform layer implements it: a GTK +
// WebKitGTK window on Linux, and a headless stand-in for tests and automation.
#include <functional>
#include <optional>
#include <string>

namespace vd {

class Ui {
 public:
  virtual ~Ui() = default;
  // Hands a task to the window's thread; tasks run one by one in the order
  // handed over. Callable from any thread.
  virtual void dispatch(std::function<void()> task) = 0;
  // Runs script text in the page. Window's thread only.
  virtual void runScript(const std::string& js) = 0;
  // Shows the window and brings it to the front. Window's thread only.
  virtual void present() = 0;
  // The system's folder chooser with a hint text, starting in startDir; the
  // chosen folder, or nullopt when cancelled or unavailable. Window's thread only.
  virtual std::optional<std::string> pickFolder(const std::string& hint, const std::string& startDir) = 0;
  // A notification from the tray; nothing while no tray icon is shown.
  // Window's thread only.
  virtual void notify(const std::string& /*title*/, const std::string& /*text*/) {}
  // Adds or removes the tray icon. Window's thread only.
  virtual void trayIcon(bool /*show*/) {}
};

}  // namespace vd
