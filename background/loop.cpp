#include "background/loop.h"

namespace vd {

void loopPass(App& app) {
  for (const char* job : kLoopJobs) app.runJob(job);
}

Loops::Loops(App& app, LoopTiming timing) : worker_("loop", timing.first, timing.gap, [&app] { loopPass(app); }) {}

std::unique_ptr<Loops> startLoops(App& app, LoopTiming timing) { return std::make_unique<Loops>(app, timing); }

}  // namespace vd
