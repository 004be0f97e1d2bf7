#include "tools/headless/driver.h"

#include <cstdio>

#include "core/json.h"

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
  auto call = jsonParse(line);
  if (!call || !call->is_array() || call->size() < 2 || !(*call)[0].is_number_integer() || !(*call)[1].is_string()) {
    std::fprintf(stderr, "bad call line: %s\n", line.c_str());
    return;
  }
  Args callArgs;
  if (call->size() > 2 && (*call)[2].is_array())
    for (const auto& a : (*call)[2]) callArgs.push_back(a.dump());
  app.api((*call)[0].get<std::int64_t>(), (*call)[1].get<std::string>(), std::move(callArgs));
}

}  // namespace vd
