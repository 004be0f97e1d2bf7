#include "background/loop.h"

#include "background/auto.h"

namespace vd {

void loopPass(App& app) {
  for (const char* job : kLoopJobs) runGuarded(app, job, [job](App& a) { a.runJob(job); });
}

Loops::Loops(App& app, LoopTiming timing) : app_(app), timing_(timing) {
  thread_ = std::thread([this] { run(); });
}

Loops::~Loops() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  waitExtraTicks();
}

long Loops::passes() const {
  std::lock_guard lock(mu_);
  return passes_;
}

void Loops::run() {
  std::unique_lock lock(mu_);
  auto wait = timing_.first;
  while (!cv_.wait_for(lock, wait, [this] { return stop_; })) {
    lock.unlock();
    loopPass(app_);
    lock.lock();
    ++passes_;
    wait = timing_.gap;
  }
}

std::unique_ptr<Loops> startLoops(App& app, LoopTiming timing) { return std::make_unique<Loops>(app, timing); }

}  // namespace vd
