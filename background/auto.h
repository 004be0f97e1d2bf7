#pragma once
// The automatic upload: new and complete combat logs written since it was
// switched on go up by themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"
#include "logs/loglist.h"

namespace vd {

// The rows one tick uploads, in list order, with the places of those rows
// (non-empty ones) for the notification.
struct AutoChoice {
  std::vector<std::string> names;
  std::vector<std::string> places;
};

// Chooses among the log list: status "new", modified at or after `since`
// (Unix seconds), complete (the addon's sessions ended, or for a log the
// addon does not cover, unchanged for 15 minutes) and out of back-off.
AutoChoice autoChoose(App& app, const std::vector<LogFile>& rows, std::int64_t since);

// The notification text after `uploaded` logs went up.
std::string autoNotice(int uploaded, const std::vector<std::string>& places, bool hungarian);

// One pass of the automatic upload; safe on any thread.
void autoTick(App& app);

// Runs autoTick at once as a task of the App (the command setAuto);
// App::waitIdle waits for it.
void startExtraTick(App& app);

}  // namespace vd
