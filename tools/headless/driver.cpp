#include "tools/headless/driver.h"

#include <cstdio>

#include "bridge/call.h"

namespace vd {

void driveLine(App& app, HeadlessUi& ui, const std::string& line) {
  if (line.empty()) return;
  if (line == "!wait") {
    app.waitIdle();
    ui.drain();
    return;
  }
  if (line.rfind("!tick ", 0) == 0) {
    std::string job = line.substr(6);
    if (!app.runJob(job)) std::fprintf(stderr, "unknown job %s\n", job.c_str());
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
