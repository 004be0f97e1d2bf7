#include "core/retry.h"

#include <algorithm>

#include "core/activity_log.h"

namespace vd {

std::chrono::seconds backoffDelay(long failures) {
  long shift = std::clamp(failures - 1, 0L, 7L);
  return std::min(std::chrono::seconds(60L << shift), std::chrono::seconds(7200));
}

void failed(App& app, const std::string& key) {
  auto now = app.now();
  std::lock_guard lock(app.mu);
  int c = ++app.fails[key];
  app.next[key] = now + backoffDelay(c);
}

bool retryOK(App& app, const std::string& key) {
  auto now = app.now();
  std::lock_guard lock(app.mu);
  auto it = app.next.find(key);
  return it == app.next.end() || now > it->second;
}

void authLost(App& app) {
  logf("a feltöltő-kulcs érvénytelen: kilépés");
  Config& c = app.config();
  c.setKey("");
  c.save();
  app.emit("loggedout");
}

}  // namespace vd
