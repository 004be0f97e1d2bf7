#pragma once
// The combat log list: the log files of the game folder with their status
// (uploaded, new, busy, skip) and what is known of their content, from the
// addon's saved sessions or else from a scan of the log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/config.h"
#include "core/files.h"
#include "core/json.h"
#include "savedvars/sessions.h"

namespace vd {

// One row of the list, as the page and the automation loop see it.
struct LogFile {
  std::string Name;    // file name without folder
  double SizeMB = 0;   // bytes / 1,048,576, not rounded
  std::string Time;    // local modification time, "YYYY-MM-DD hh:mm"
  std::string Status;  // "uploaded", "new", "busy" or "skip"
  std::string Place;   // places, joined with ", "
  int Kills = 0;
  int Runs = 0;
  std::string Code;    // run code of the first matched session that has one
  bool Shared = false;
  bool Skip = false;   // every matched session is to be skipped
  bool Training = false;
  bool Addon = false;  // the addon's sessions cover this log
  bool Ready = false;  // the addon has finished writing about this log
  Clock::time_point mod;  // modification time; not sent
};

// The name a log is listed under (`LogFile.Name`). It travels as JSON to the
// page and back and keys the upload record in config.json, so it is valid
// UTF-8 and names exactly one file: each byte outside a valid UTF-8 sequence,
// and each "%", is written as "%" and two upper-case hex digits. The names
// the game gives its logs stay as they are.
std::string listedName(std::string_view fileName);
// The file name behind a listed name; nullopt for a text listedName never
// gives (a "%" without two hex digits, an escape that was not needed).
std::optional<std::string> fileNameOf(std::string_view listed);

// The path of the log that the listed name stands for in the Logs folder
// logsDir, when the list would show it there: a "WoWCombatLog*.txt" name with
// no NUL and no path separator of either system, a regular file of at least
// the listed size, not a link leading out of the folder. Anything else is
// refused as it is, never cut to another name; a file that cannot be read
// gives the file system's error.
Result<std::string> listedLogPath(const std::string& logsDir, std::string_view listed);

// The row for the page: empty texts, zero runs and false flags are left out;
// "kills" is always there.
OrderedJson logFileJson(const LogFile& row);

// The stamp "size:mtime" (bytes, whole Unix seconds) by which a handled file
// state is recognised.
std::string stamp(std::int64_t size, std::int64_t mtime);
std::string stamp(const FileMeta& meta);

// The moment logging began, from a name like WoWCombatLog-030924_210512.txt
// (local time), in Unix seconds; nullopt when the name carries none.
std::optional<std::int64_t> logStart(std::string_view name);

// The sessions that started between 15 s before the time in the log's name
// and 5 s after its last write, in their order.
std::vector<svSession> sessionsForLog(const std::vector<svSession>& sessions, std::string_view name,
                                      Clock::time_point mod);

// What annotate needs of the log file.
struct LogMeta {
  std::int64_t size = 0;
  Clock::time_point mod;
};

// Fills Place, Kills and (from matched sessions) Runs, Code, Shared, Skip,
// Training, Addon and Ready; without matched sessions, scans the log.
void annotate(LogFile& row, const std::string& wow, const std::string& svPath, const std::vector<svSession>& sessions,
              std::optional<SvTime> svMod, const LogMeta& meta);

// The seams of the list: the clock and the game-running test.
struct LogListEnv {
  std::function<Clock::time_point()> now;        // default: the system clock
  std::function<bool(const std::string&)> running;  // default: wowRunning
};

// The whole list for the game folder `wow` with `sv` as the newest
// SavedVariables file (both may be empty), newest log first.
std::vector<LogFile> scanLogs(const Config& c, const std::string& wow, const std::string& sv,
                              const LogListEnv& env = {});
// The same for Config.WoW and its newest SavedVariables file.
std::vector<LogFile> scanLogs(const Config& c, const LogListEnv& env = {});

}  // namespace vd
