// The window without a display (core/ui.h), for the headless driver and the
// tests.
// Implements: tasks run in order on one thread that plays the window's thread
// (drain() waits for them), each script for the page handed to an output as
// one call, and the folder chooser answered by $VALDRAKE_PICK_FOLDER (read as
// UTF-8 on every system; unset: cancelled).
// Leaves out: the page itself (the driver reads the page's calls from its
// input and reads each with parseCall, bridge/call.h), showing the window,
// and the tray and notifications (headless_tray.cpp records those).
#include "platform/headless/headless_ui.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace vd {

HeadlessUi::HeadlessUi(std::function<void(const std::string&)> out) : out_(std::move(out)) {
  thread_ = std::thread([this] { loop(); });
}

HeadlessUi::~HeadlessUi() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void HeadlessUi::dispatch(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void HeadlessUi::runScript(const std::string& js) { out_(js); }

std::optional<std::string> HeadlessUi::pickFolder(const std::string&, const std::string&) {
#ifdef _WIN32
  // As UTF-16: the narrow environment is in the ANSI code page there.
  const wchar_t* pick = _wgetenv(L"VALDRAKE_PICK_FOLDER");
  if (!pick) return std::nullopt;
  return win::narrow(pick);
#else
  const char* pick = std::getenv("VALDRAKE_PICK_FOLDER");
  if (!pick) return std::nullopt;
  return std::string(pick);
#endif
}

void HeadlessUi::drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return tasks_.empty() && !running_; });
}

void HeadlessUi::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    task();
    lock.lock();
    running_ = false;
    cv_.notify_all();
  }
}

}  // namespace vd
