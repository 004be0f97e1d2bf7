#pragma once
// The update pass and the loop that runs it: the addon and the plugin kept in
// step with the manifest, and the program replaced by a newer signed build
// (selfUpdate, update/selfupdate.h); also the update state the page shows.
#include <memory>

#include "core/app.h"
#include "core/config.h"
#include "core/json.h"
#include "core/tasks.h"

namespace vd {

// One update pass: addon, plugin, program; each step on its own back-off.
void updateTick(App& app);
// Runs updateTick at once as a task of the App, without waiting for it;
// App::waitIdle waits for it.
void startUpdateTick(App& app);

// The update loop on a periodic worker of its own: a pass 20 s after start,
// then one an hour after the end of each pass. Going away stops it (a pass
// under way is finished first).
class UpdateLoop {
 public:
  explicit UpdateLoop(App& app);

 private:
  Periodic worker_;
};

// Starts the update loop for `app`; keep the result as long as the App lives.
std::unique_ptr<UpdateLoop> startUpdateLoop(App& app);
// Whether the group-finder plugin is wanted: the stored choice, or without
// one, whether it is installed.
bool lfgWanted(const Config& c);
// The update state for the page; the local keys even when the server is away.
Json updInfo(App& app);

}  // namespace vd
