#include "core/tasks.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "core/activity_log.h"

namespace vd {

namespace {
void logPanic(const std::string& what, const char* why) { logf("PANIC %s: %v", what, why); }

#ifdef _WIN32
// On Windows task threads are never detached: with MinGW's threads a detached
// thread that ends while others start can hand its start-up record on, so one
// task ran twice and another never started or crashed (seen under Wine). Each
// thread is kept here instead and joined by a later start once it has ended.
class Threads {
 public:
  void add(std::thread t) {
    std::vector<std::thread> gone;
    {
      std::lock_guard lock(mu_);
      live_.push_back(std::move(t));
      // A thread may report its end before it is added: ids wait in ended_.
      for (std::size_t i = 0; i < live_.size();) {
        auto at = std::find(ended_.begin(), ended_.end(), live_[i].get_id());
        if (at == ended_.end()) {
          ++i;
          continue;
        }
        ended_.erase(at);
        gone.push_back(std::move(live_[i]));
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (auto& g : gone) g.join();  // each has only its return left
  }
  // The calling thread's last step.
  void ended() {
    std::lock_guard lock(mu_);
    ended_.push_back(std::this_thread::get_id());
  }

 private:
  std::mutex mu_;  // guards live_ and ended_
  std::vector<std::thread> live_;
  std::vector<std::thread::id> ended_;
};

// Never destroyed: the last threads are still kept when the process ends.
Threads& threads() {
  static Threads* all = new Threads();
  return *all;
}
void keep(std::thread t) { threads().add(std::move(t)); }
void ended() { threads().ended(); }
#else
// Elsewhere a detached thread is the plain form; nothing is kept.
void keep(std::thread t) { t.detach(); }
void ended() {}
#endif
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
    keep(std::thread([this, what, fn = std::move(fn)]() mutable {
      runGuarded(what, fn);
      fn = nullptr;  // what it holds goes before the count does
      {
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
      }
      ended();
    }));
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
