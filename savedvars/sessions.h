#pragma once
// The play sessions the addon recorded in its SavedVariables file, with a
// process-wide cache keyed by path and modification time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "savedvars/doc.h"
#include "savedvars/files.h"
#include "savedvars/value.h"

namespace vd {

// One play session as the rest of the program sees it.
struct svSession {
  double Start = 0;      // startLocal, seconds since 1970-01-01 00:00 UTC
  double Stop = 0;       // stopLocal; 0 when missing
  bool Stopped = false;  // the session was closed
  std::string Place;     // first dungeon or raid of the session; "" if none
  int Kills = 0;         // distinct bosses killed
  std::string Code;      // the run code; "" when missing
  bool Shared = false;
  bool Skip = false;     // its log is not to be uploaded
  bool Training = false;
  int Runs = 0;          // separate instance runs
  friend bool operator==(const svSession&, const svSession&) = default;
};

using SvSessions = std::shared_ptr<const std::vector<svSession>>;

// The sessions of a parsed file (ValdrakeDB, else BrackwenStatsDB), ordered
// by Start (then Stop, then Code) so every caller sees the same order.
std::vector<svSession> sessionsOf(const SvTable& top);
std::vector<svSession> sessionsOf(const SvDoc::Table& top);
// The items sessionsOf reads: a doc parsed with it gives the same sessions.
const SvShape* sessionsShape();

struct SvLoaded {
  SvSessions sessions;         // never null; shared with the cache: read-only
  std::optional<SvTime> mod;   // the file's modification time; none when unreadable
};

// The sessions of the file at path ("" allowed). Parses only when the path
// or the file's modification time differ from the last call; otherwise the
// cost is one metadata read. A partial parse is used and its error logged.
SvLoaded loadSessions(const std::string& path);

}  // namespace vd
