#pragma once
// Threads the program leaves running on their own. Every such thread goes
// through a task group: it is counted, what it throws is logged instead of
// ending the process, a thread that cannot start is handled here, and the
// group can wait for all of them. The two background loops run on a
// periodic worker built the same way.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/error.h"

namespace vd {

// Runs fn, logging whatever it throws ("PANIC what: …") instead of passing
// it on: a job never takes its thread, or the driver, down with it.
void runGuarded(const std::string& what, const std::function<void()>& fn);

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn guarded on a thread of its own and returns at once. When no
  // thread can be started the failure is logged as a PANIC of `what` and
  // returned; fn then never runs.
  Error start(const std::string& what, std::function<void()> fn);
  // Waits until every task started so far has ended.
  void wait();

 private:
  std::mutex mu_;  // guards running_
  std::condition_variable idle_;
  int running_ = 0;
};

// The group of the threads that belong to the process rather than to an App:
// the platform's reaper of a started program (which may outlive this one, as
// the copy started after a self-update does), its single-instance wake
// listener (until the process ends) and its keyring question (asked while
// the settings load, before any App exists). Counted and guarded like any
// task; never waited for, since waiting could hang the exit.
TaskGroup& processTasks();

// Runs fn guarded on a thread of its own: first `first` after it is made,
// then `gap` after the end of each run. Going away stops it; a run under way
// is finished first.
class Periodic {
 public:
  Periodic(std::string what, std::chrono::milliseconds first, std::chrono::milliseconds gap,
           std::function<void()> fn);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  // Runs finished so far.
  long runs() const;

 private:
  void loop();

  const std::string what_;
  const std::chrono::milliseconds first_, gap_;
  const std::function<void()> fn_;
  mutable std::mutex mu_;  // guards stop_ and runs_
  std::condition_variable wake_;
  bool stop_ = false;
  long runs_ = 0;
  TaskGroup thread_;  // last: it is waited for before the rest goes away
};

}  // namespace vd
