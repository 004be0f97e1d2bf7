#pragma once
// The tray icon's rules, the same on every platform: when the icon is there,
// what closing and minimising the window do, when notifications show and
// what the menu's two items do. The platform supplies the icon, the
// notifications and the window through TrayPort.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "core/ui.h"

namespace vd {

inline constexpr const char* kTrayTip = "Valdrake Uploader";
// Notification fields, in UTF-16 units of text.
inline constexpr std::size_t kNoteTitleUnits = 63;
inline constexpr std::size_t kNoteTextUnits = 255;

struct TrayLabels {
  std::string open, quit;
};
// The menu's labels in the interface language.
inline TrayLabels trayLabels(bool hu) { return hu ? TrayLabels{"Megnyitás", "Kilépés"} : TrayLabels{"Open", "Quit"}; }

// What the desktop offers. Everything but hostPresent and notify runs on the
// window's thread.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Whether a tray host would show an icon now. Any thread.
  virtual bool hostPresent() = 0;
  virtual void addIcon(const std::string& tip, const TrayLabels& labels) = 0;
  virtual void removeIcon() = 0;
  // A desktop notification with the program's icon. Any thread.
  virtual void notify(const std::string& title, const std::string& text) = 0;
  // Restores, shows and raises the window.
  virtual void showWindow() = 0;
  virtual void hideWindow() = 0;
  // Closes the window the ordinary way; the close then reaches Tray::onClose.
  virtual void closeWindow() = 0;
};

class Tray {
 public:
  // Called once by the start sequence: the option (Config.Tray), the menu
  // labels, and what runs after the window was shown from the tray (the
  // page's "shown").
  void install(TrayPort& port, std::function<bool()> enabled, std::function<TrayLabels()> labels,
               std::function<void()> onShown);

  // Adds or removes the icon (Ui::trayIcon of TrayWindow); nothing before
  // install or when the icon already is as asked. Window's thread.
  void icon(bool show);
  // A notification (Ui::notify of TrayWindow, App::trayNotify): only while
  // the icon is shown and a host shows it. Any thread.
  void notify(const std::string& title, const std::string& text);
  // Shows the window from the tray: the icon's left click, the menu's open
  // item, and a tray host going away while the window is hidden. Window's
  // thread.
  void showWindow();
  // Hides the window into the tray (a start with --tray). Window's thread.
  void hideWindow();
  // The menu's quit item: removes the icon and closes the window for good.
  // Window's thread.
  void quit();
  // The window's own close and minimise: true when the tray took them over
  // (the window was hidden instead). Window's thread.
  bool onClose();
  bool onMinimize();

  // The desktop's tray host came or went. A window hidden in the tray comes
  // back when the host goes, or there would be no way to reach it. Window's
  // thread.
  void hostChanged(bool present);

  // Whether the icon is shown: follows what was asked, not what the desktop
  // did.
  bool shown() const { return shown_.load(); }
  // The labels for a menu drawn now.
  TrayLabels labels() const;

 private:
  // Without a tray host the window is never hidden: there would be no way
  // back but starting the program again.
  bool optionOn() const;
  void hide();

  TrayPort* port_ = nullptr;
  std::function<bool()> enabled_;
  std::function<TrayLabels()> labels_;
  std::function<void()> onShown_;
  std::atomic<bool> shown_{false};
  bool quitting_ = false;
  bool hidden_ = false;  // the window is hidden in the tray
  std::once_flag noHostLogged_;
};

// The window as the commands see it, with the tray in front of it: trayIcon
// and notify go to the tray, everything else to the window.
class TrayWindow final : public Ui {
 public:
  TrayWindow(Ui& window, Tray& tray) : w_(window), tray_(tray) {}
  void dispatch(std::function<void()> task) override { w_.dispatch(std::move(task)); }
  void runScript(const std::string& js) override { w_.runScript(js); }
  void present() override { w_.present(); }
  std::optional<std::string> pickFolder(const std::string& hint, const std::string& startDir) override {
    return w_.pickFolder(hint, startDir);
  }
  void notify(const std::string& title, const std::string& text) override { tray_.notify(title, text); }
  void trayIcon(bool show) override { tray_.icon(show); }

 private:
  Ui& w_;
  Tray& tray_;
};

}  // namespace vd
