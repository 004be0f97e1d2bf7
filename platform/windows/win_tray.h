#pragma once
// The tray on Windows: the notification-area icon, its menu and balloons,
// through the main window's procedure, subclassed. The rules (when the icon
// shows, what close and minimise do) are shell/tray.h's; this file is the
// platform half (TrayPort) and the window procedure's message table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/tray.h"

namespace vd::win {

// Messages of the tray and the single-instance wake.
inline constexpr unsigned kTrayIconMessage = 0x8000 + 11;  // WM_APP + 11
inline constexpr unsigned kShowAppMessage = 0x8000 + 12;   // WM_APP + 12
inline constexpr unsigned kMenuOpen = 1001;
inline constexpr unsigned kMenuQuit = 1002;

// What the subclassed window procedure does with one message.
enum class TrayAction {
  passOn,    // to the previous procedure
  close,     // WM_CLOSE: Tray::onClose decides, else passed on
  minimize,  // SC_MINIMIZE: Tray::onMinimize decides, else passed on
  show,      // left click, double click, WM_SHOWAPP: Tray::showWindow
  menu,      // right click: the two-item menu
  swallow,   // other icon messages (button down, mouse move): nothing, 0
};
TrayAction trayAction(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// Copies `text` into a fixed UTF-16 field of `units` units, zero-terminated,
// cut to units - 1 units of text between characters (never inside a
// surrogate pair). A text with a zero byte leaves the field empty.
void copyUTF16(wchar_t* field, std::size_t units, const std::string& text);

// The platform half of the tray for one window. It subclasses the window and
// keeps itself in it (a window property), so each message finds its tray.
class WinTray final : public TrayPort {
 public:
  // `window` is an HWND. The tray's rules answer the window's close,
  // minimise, icon clicks and WM_SHOWAPP from now on.
  WinTray(void* window, Tray& tray);
  ~WinTray() override;
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  bool hostPresent() override { return true; }
  void addIcon(const std::string& tip, const TrayLabels& labels) override;
  void removeIcon() override;
  void notify(const std::string& title, const std::string& text) override;
  void showWindow() override;
  void hideWindow() override;
  void closeWindow() override;

  // The context menu at the cursor; carries out the chosen item.
  void menu();
  // Explorer started again and lost the icon: adds it again if it shows.
  void restoreIcon();
  Tray& tray() { return tray_; }
  // A message to the window's procedure from before the tray's.
  std::intptr_t passOn(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

 private:
  void* window_;
  std::intptr_t prevProc_ = 0;  // the WNDPROC before the tray's
  Tray& tray_;
  void* icon_ = nullptr;  // HICON at the notification area's size, loaded once
};

}  // namespace vd::win
