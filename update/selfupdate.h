#pragma once
// Keeping the program, the addon and the plugin current: the self-update,
// the update pass and the loop that runs it.
#include <memory>
#include <string>

#include "core/app.h"
#include "core/error.h"
#include "core/tasks.h"
#include "update/manifest.h"

namespace vd {

// The update marker of the earlier 2.x line of uploaders; kept in the file
// beside the user agent.
inline constexpr const char* kOldLineMarker = "ValdrakeUploader/9.0";

// At start: logs the version line and deletes what a self-update left beside
// the program file (".old", ".new").
void cleanupUpdate();
// Replaces the program file with the entry's signed build and restarts it
// with "--updated" (and "--tray"). On success the process ends here.
Error selfUpdate(App& app, const verItem& entry, bool tray);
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
