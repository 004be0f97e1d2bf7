#pragma once
// The automation loop: the item scan job, the auto upload tick, the people
// sync job and the log folder's daily clean-up, one after another, a while after start and then after each pass.
#include <chrono>
#include <memory>

#include "core/app.h"
#include "core/tasks.h"

namespace vd {

// The jobs a pass runs, in order; a name nobody registered is passed over.
inline constexpr const char* kLoopJobs[] = {"items", "auto", "people", "tidy"};

// One pass; never throws, whatever a job does (each runs guarded).
void loopPass(App& app);

struct LoopTiming {
  std::chrono::milliseconds first{5000};  // from start to the first pass
  std::chrono::milliseconds gap{30000};   // from the end of a pass to the next
};

// The loop on a periodic worker of its own. Going away stops it (a pass
// under way is finished first).
class Loops {
 public:
  Loops(App& app, LoopTiming timing);

  // Passes finished so far.
  long passes() const { return worker_.runs(); }

 private:
  Periodic worker_;
};

// Starts the background loops of the program for `app`; keep the result for
// as long as the App lives.
std::unique_ptr<Loops> startLoops(App& app, LoopTiming timing = {});

}  // namespace vd
