#pragma once
// The tray without a desktop: each icon change, notification and window
// change is written to standard error and, when $VALDRAKE_SHELL_RECORD names
// a file, appended to it as one JSON line, for the driver's tests. A tray
// host is present unless $VALDRAKE_NO_TRAY_HOST is "1".
#include <atomic>
#include <mutex>
#include <string>

#include "core/json.h"
#include "shell/tray.h"

namespace vd {

class HeadlessTrayPort final : public TrayPort {
 public:
  HeadlessTrayPort();
  bool hostPresent() override { return host_; }
  void addIcon(const std::string& tip, const TrayLabels& labels) override;
  void removeIcon() override;
  void notify(const std::string& title, const std::string& text) override;
  void showWindow() override;
  void hideWindow() override;
  void closeWindow() override;

 private:
  void record(const Json& entry);
  std::mutex mu_;  // one line at a time
  std::string file_;
  const bool host_;
};

}  // namespace vd
