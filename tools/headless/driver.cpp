/*
 * Turns one input line into an action on the App. Blank lines are ignored. "!wait" waits for the
 * app to go idle and then drains the UI. "!tick NAME" runs the named job from tickJobs under
 * runGuarded, and any other line is parsed as a call and handed to app.api.
 */
#include "tools/headless/driver.h"

#include <cstdio>
#include <string_view>

#include "bridge/call.h"
#include "core/tasks.h"
#include "update/update_pass.h"

namespace vd {

std::vector<LoopJob> tickJobs() {
  std::vector<LoopJob> jobs = loopJobs();
  jobs.push_back({"update", updateTick});
  return jobs;
}

void driveLine(App& app, HeadlessUi& ui, const std::string& line, const std::vector<LoopJob>& jobs) {
  if (line.empty()) return;
  if (line == "!wait") {
    app.waitIdle();
    ui.drain();
    return;
  }
  if (line.rfind("!tick ", 0) == 0) {
    std::string name = line.substr(6);
    const LoopJob* job = nullptr;
    for (const LoopJob& j : jobs)
      if (name == std::string_view(j.name)) job = &j;
    if (job)
      runGuarded(job->name, [&] { job->run(app); });
    else
      std::fprintf(stderr, "unknown job %s\n", name.c_str());
    ui.drain();
    return;
  }
  auto call = parseCall(line);
  if (!call) {
    std::fprintf(stderr, "bad call line: %s\n", line.c_str());
    return;
  }
  app.api(call->id, std::move(call->method), std::move(call->args));
}

}  // namespace vd
