/*
 * Builds the automation loop: one pass runs the four jobs in order, each behind runGuarded. A
 * Periodic worker drives the pass, first after timing.first and then timing.gap after each pass
 * ends.
 */
#include "background/loop.h"

#include "background/auto.h"
#include "logs/tidy.h"
#include "server/items.h"
#include "server/people_sync.h"

namespace vd {

std::vector<LoopJob> loopJobs() {
  return {{"items", itemsTick}, {"auto", autoTick}, {"people", peopleTick}, {"tidy", tidyTick}};
}

void loopPass(App& app, const std::vector<LoopJob>& jobs) {
  for (const LoopJob& job : jobs) runGuarded(job.name, [&] { job.run(app); });
}

AutomationLoop::AutomationLoop(App& app, LoopTiming timing, std::vector<LoopJob> jobs)
    : jobs_(std::move(jobs)), worker_("loop", timing.first, timing.gap, [&app, this] { loopPass(app, jobs_); }) {}

std::unique_ptr<AutomationLoop> startAutomationLoop(App& app, LoopTiming timing) {
  return std::make_unique<AutomationLoop>(app, timing);
}

}  // namespace vd
