// The tray without a desktop (shell/tray.h), for the driver and its tests.
// Implements: each icon change, notification and window change written to
// standard error and, when $VALDRAKE_SHELL_RECORD names a file, appended to
// it as one JSON line; a tray host present unless $VALDRAKE_NO_TRAY_HOST is
// "1".
// Leaves out: any real icon, menu or click (the driver's commands stand in
// for the clicks), and a window to show or hide: those changes are only
// recorded.
#include "platform/headless/headless_tray.h"

#include <cstdio>
#include <cstdlib>

namespace vd {

namespace {
bool envIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}
}  // namespace

HeadlessTrayPort::HeadlessTrayPort() : host_(!envIs("VALDRAKE_NO_TRAY_HOST", "1")) {
  if (const char* f = std::getenv("VALDRAKE_SHELL_RECORD")) file_ = f;
}

void HeadlessTrayPort::addIcon(const std::string& tip, const TrayLabels& labels) {
  record({{"icon", true}, {"tip", tip}, {"menu", Json::array({labels.open, labels.quit})}});
}

void HeadlessTrayPort::removeIcon() { record({{"icon", false}}); }

void HeadlessTrayPort::notify(const std::string& title, const std::string& text) {
  record({{"notify", {{"title", title}, {"text", text}}}});
}

void HeadlessTrayPort::showWindow() { record({{"window", "shown"}}); }
void HeadlessTrayPort::hideWindow() { record({{"window", "hidden"}}); }
void HeadlessTrayPort::closeWindow() { record({{"window", "closed"}}); }

void HeadlessTrayPort::record(const Json& entry) {
  std::string line = jsonEncode(entry);
  std::lock_guard lock(mu_);
  if (entry.contains("notify"))
    std::fprintf(stderr, "notify: %s: %s\n", entry["notify"]["title"].get<std::string>().c_str(),
                 entry["notify"]["text"].get<std::string>().c_str());
  else
    std::fprintf(stderr, "tray: %s\n", line.c_str());
  if (file_.empty()) return;
  // Binary: the same line ends on every system.
  if (std::FILE* f = std::fopen(file_.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace vd
