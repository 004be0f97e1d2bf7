#include "core/tasks.h"

#include <exception>
#include <thread>

#include "core/activity_log.h"

namespace vd {

namespace {
void logPanic(const std::string& what, const char* why) { logf("PANIC %s: %v", what, why); }
}  // namespace

void runGuarded(const std::string& what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logPanic(what, e.what());
  } catch (...) {
    logPanic(what, "unknown exception");
  }
}

Error TaskGroup::start(const std::string& what, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  try {
    std::thread([this, what, fn = std::move(fn)]() mutable {
      runGuarded(what, fn);
      fn = nullptr;  // what it holds goes before the count does
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    // Out of threads: nothing ran, nothing is waited for.
    logPanic(what, e.what());
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
    return Error::make(e.what());
  }
  return {};
}

void TaskGroup::wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

TaskGroup& processTasks() {
  // Never destroyed: its threads may still run while the process ends.
  static TaskGroup* group = new TaskGroup();
  return *group;
}

Periodic::Periodic(std::string what, std::chrono::milliseconds first, std::chrono::milliseconds gap,
                   std::function<void()> fn)
    : what_(std::move(what)), first_(first), gap_(gap), fn_(std::move(fn)) {
  (void)thread_.start(what_, [this] { loop(); });
}

Periodic::~Periodic() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.wait();
}

long Periodic::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

void Periodic::loop() {
  std::unique_lock lock(mu_);
  auto wait = first_;
  while (!wake_.wait_for(lock, wait, [this] { return stop_; })) {
    lock.unlock();
    runGuarded(what_, fn_);
    lock.lock();
    ++runs_;
    wait = gap_;
  }
}

}  // namespace vd
