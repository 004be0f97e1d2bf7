#pragma once
// The tray on Linux desktops: a StatusNotifierItem exported over D-Bus by the
// program itself (GDBus), with its menu as a dbusmenu (libdbusmenu-glib), and
// notifications through org.freedesktop.Notifications (what it covers: see
// the top of sni_tray.cpp).
#include <functional>
#include <memory>
#include <string_view>

#include "platform/linux/gtk_ui.h"
#include "shell/tray.h"

namespace vd {

class SniTray final : public TrayPort {
 public:
  // `iconPng` must outlive the tray. onOpen and onQuit run on the window's
  // thread when the host activates the icon or a menu item.
  SniTray(GtkUi& window, std::string_view iconPng, std::function<void()> onOpen, std::function<void()> onQuit);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Runs on the window's thread when a tray host appears (true) or goes.
  void onHostChange(std::function<void(bool)> fn);

  bool hostPresent() override;
  void addIcon(const std::string& tip, const TrayLabels& labels) override;
  void removeIcon() override;
  void notify(const std::string& title, const std::string& text) override;
  void showWindow() override { window_.present(); }
  void hideWindow() override { window_.hide(); }
  void closeWindow() override { window_.close(); }

  struct Impl;

 private:
  GtkUi& window_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vd
