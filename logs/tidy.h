#pragma once
// The log folder's clean-up: uploaded combat logs older than a number of
// days are compressed to <name>.txt.gz beside them (read back and compared
// before the log goes) or deleted. Nothing else is ever touched: a log not
// uploaded (or changed since), one written in the last two minutes, the
// newest one while the game runs (it holds that one open), one younger than
// the days, and anything that is not a regular file named like a combat log.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/config.h"
#include "core/disk.h"

namespace vd {

// The space the Logs folder's combat logs take.
struct LogSpace {
  int logs = 0;
  std::int64_t logBytes = 0;  // every combat log (.txt)
  int uploaded = 0;
  std::int64_t uploadedBytes = 0;  // of them, those known as uploaded
  int compressed = 0;
  std::int64_t compressedBytes = 0;  // the .txt.gz files made by a clean-up
};

// One log a clean-up would handle, as it was seen.
struct TidyItem {
  std::string path;
  std::int64_t size = 0;
  std::chrono::nanoseconds modified{};
};

struct TidySurvey {
  LogSpace space;
  std::vector<TidyItem> items;  // what the clean-up would handle, oldest first
  std::int64_t itemBytes = 0;   // their size: what a delete frees
};

// The folder's figures and what a clean-up with `t` would do now.
// `gameRunning` keeps the newest log out.
TidySurvey surveyLogs(const Config& c, const std::string& wow, const Config::TidySetting& t,
                      Clock::time_point now, bool gameRunning);

struct TidyResult {
  int done = 0, failed = 0;
  std::int64_t freed = 0;  // bytes: the logs' sizes less the compressed files'
};

// Does what surveyLogs planned. A log that changed since it was seen is
// passed over; a failure leaves the log whole and goes to the activity log.
TidyResult tidyLogs(const Config& c, const std::string& wow, const Config::TidySetting& t, Clock::time_point now,
                    bool gameRunning);

// One clean-up now with `t` over the game folder's logs: errs::nowow
// without a game folder, errs::busy while an upload run or another clean-up
// runs (the upload reads the logs a clean-up removes; they never overlap).
Result<TidyResult> runTidy(App& app, Config& c, const Config::TidySetting& t);
// The automation loop's job: one clean-up a day when switched on.
void tidyTick(App& app);

// Compresses one log to path + ".gz": the compressed file is written under a
// temporary name, read back and compared with the log, renamed, and only
// then the log is removed, if it is still as `seen`. Returns the compressed
// file's size. A .gz already there is used when it holds exactly the log.
Result<std::int64_t> compressLog(const TidyItem& seen);

// Whether a file name is a combat log's ("WoWCombatLog*.txt").
bool isCombatLogName(std::string_view name);

}  // namespace vd
