#include "core/app.h"

#include <future>

#include "core/activity_log.h"

namespace vd {

bool App::beginBatch() {
  std::lock_guard lock(mu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void App::endBatch() {
  std::lock_guard lock(mu_);
  busy_ = false;
}

bool App::busy() {
  std::lock_guard lock(mu_);
  return busy_;
}

std::map<std::string, int> App::failureCounts() {
  std::lock_guard lock(mu_);
  return fails_;
}

bool App::toWindow(std::function<void(Ui&)> fn) {
  std::lock_guard lock(windowMu_);
  if (!w_) return false;
  // The task runs on the window's thread, inside its loop: the window is
  // alive there, since it is freed only after the loop has ended.
  Ui* w = w_;
  w->dispatch([w, fn = std::move(fn)] { fn(*w); });
  return true;
}

void App::trayNotify(const std::string& title, const std::string& text) {
  toWindow([title, text](Ui& w) { w.notify(title, text); });
}

bool App::onWindow(const std::function<void(Ui&)>& fn) {
  std::promise<void> done;
  bool handed = toWindow([&](Ui& w) {
    try {
      fn(w);
    } catch (...) {
      done.set_exception(std::current_exception());
      return;
    }
    done.set_value();
  });
  if (handed) done.get_future().get();
  return handed;
}

}  // namespace vd
