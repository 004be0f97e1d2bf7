#include "background/notify.h"

#include <mutex>

namespace vd {

namespace {
std::mutex notifierMu;
Notifier& notifier() {
  static Notifier n;
  return n;
}
}  // namespace

void setNotifier(Notifier n) {
  std::lock_guard lock(notifierMu);
  notifier() = std::move(n);
}

void notify(const std::string& title, const std::string& text) {
  Notifier n;
  {
    std::lock_guard lock(notifierMu);
    n = notifier();
  }
  // Called outside the lock: the handler may take its own.
  if (n) n(title, text);
}

}  // namespace vd
