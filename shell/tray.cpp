/*
 * Applies the tray rules to whatever TrayPort install supplied, and every call is a no-op before
 * install. shown_ records what was asked, and hidden_ records whether the window sits hidden in
 * the tray. quit sets quitting_ first so that the close it starts is not turned back into a hide
 * by onClose.
 */
#include "shell/tray.h"

#include "core/activity_log.h"
#include "shell/text_cut.h"

namespace vd {

void Tray::install(TrayPort& port, std::function<bool()> enabled, std::function<TrayLabels()> labels,
                   std::function<void()> onShown) {
  port_ = &port;
  enabled_ = std::move(enabled);
  labels_ = std::move(labels);
  onShown_ = std::move(onShown);
}

TrayLabels Tray::labels() const { return labels_ ? labels_() : TrayLabels{}; }

void Tray::icon(bool show) {
  // Asking for the state the icon is already in does nothing, so the port never receives a second
  // add or remove.
  if (!port_ || show == shown_.load()) return;
  if (show) {
    if (!port_->hostPresent())
      std::call_once(noHostLogged_, [] {
        logf("tálca: nincs tálcakezelő (StatusNotifierWatcher) a munkamenet buszán; az ablak nem rejtőzik a tálcára, "
             "amíg egy meg nem jelenik");
      });
    // The icon is added even without a host, and the missing host is logged only once per run.
    port_->addIcon(kTrayTip, labels());
  } else {
    port_->removeIcon();
  }
  shown_.store(show);
}

void Tray::notify(const std::string& title, const std::string& text) {
  if (!port_ || !shown_.load() || !port_->hostPresent()) return;
  port_->notify(cutUTF16(title, kNoteTitleUnits), cutUTF16(text, kNoteTextUnits));
}

void Tray::showWindow() {
  if (!port_) return;
  hidden_ = false;
  port_->showWindow();
  if (onShown_) onShown_();
}

void Tray::hideWindow() {
  if (!port_) return;
  icon(true);
  // Without a host the window stays visible, though the icon is still asked for.
  if (port_->hostPresent()) hide();
}

void Tray::hide() {
  hidden_ = true;
  port_->hideWindow();
}

void Tray::hostChanged(bool present) {
  // A host arriving changes nothing, since only a host going away can strand a hidden window.
  if (!present && hidden_) showWindow();
}

void Tray::quit() {
  if (!port_) return;
  quitting_ = true;
  icon(false);
  port_->closeWindow();
}

bool Tray::optionOn() const { return enabled_ && enabled_(); }

bool Tray::onClose() {
  if (!port_) return false;
  // After quit the close always goes through and removes the icon.
  if (!quitting_ && optionOn()) {
    icon(true);
    if (port_->hostPresent()) {
      hide();
      return true;
    }
    // No host: the close goes through, as with the option off.
  }
  icon(false);
  return false;
}

bool Tray::onMinimize() {
  if (!port_ || !optionOn()) return false;
  icon(true);
  if (!port_->hostPresent()) return false;
  hide();
  return true;
}

}  // namespace vd
