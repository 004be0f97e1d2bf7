/*
 * Per-key backoff kept in App's maps under App's mutex, plus the reaction to a refused upload key.
 */
#include "core/retry.h"

#include <algorithm>

#include "core/activity_log.h"

namespace vd {

// The wait doubles from 60 s per failure and is capped at 2 hours: 2 failures give 120 s, and 8
// give 7680 s, capped to 7200.
std::chrono::seconds backoffDelay(long failures) {
  long shift = std::clamp(failures - 1, 0L, 7L);
  return std::min(std::chrono::seconds(60L << shift), std::chrono::seconds(7200));
}

void failed(App& app, const std::string& key) {
  auto now = app.steadyNow();
  std::lock_guard lock(app.mu_);
  int c = ++app.fails_[key];
  app.next_[key] = now + backoffDelay(c);
}

bool retryOK(App& app, const std::string& key) {
  auto now = app.steadyNow();
  std::lock_guard lock(app.mu_);
  auto it = app.next_.find(key);
  // A key that never failed may always retry.
  return it == app.next_.end() || now > it->second;
}

void authLost(App& app, const std::string& refused) {
  Config& c = app.config();
  if (!c.dropKey(refused)) {
    logf("a szerver egy korábbi feltöltő-kulcsot utasított el: az újat megtartjuk");
    return;
  }
  logf("a feltöltő-kulcs érvénytelen: kilépés");
  c.save();
  app.emit("loggedout");
}

}  // namespace vd
