#pragma once
// The automation loop: the item scan upload, the automatic log upload, the
// people sync and the log folder's daily clean-up, one after another, a while
// after start and then after each pass.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/app.h"
#include "core/tasks.h"

namespace vd {

// One job of a pass.
struct LoopJob {
  const char* name;  // in the "PANIC" line of a job that throws
  std::function<void(App&)> run;
};
// The jobs of the program's pass, in order: itemsTick, autoTick, peopleTick,
// tidyTick.
std::vector<LoopJob> loopJobs();

// One pass over `jobs`, each guarded; never throws, whatever a job does.
void loopPass(App& app, const std::vector<LoopJob>& jobs = loopJobs());

struct LoopTiming {
  std::chrono::milliseconds first{5000};  // from start to the first pass
  std::chrono::milliseconds gap{30000};   // from the end of a pass to the next
};

// The loop on a periodic worker of its own. Going away stops it (a pass
// under way is finished first).
class AutomationLoop {
 public:
  AutomationLoop(App& app, LoopTiming timing, std::vector<LoopJob> jobs = loopJobs());

  // Passes finished so far.
  long passes() const { return worker_.runs(); }

 private:
  std::vector<LoopJob> jobs_;
  Periodic worker_;
};

// Starts the automation loop for `app`; keep the result for as long as the
// App lives.
std::unique_ptr<AutomationLoop> startAutomationLoop(App& app, LoopTiming timing = {});

}  // namespace vd
