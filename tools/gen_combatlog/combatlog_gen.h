#pragma once
// A deterministic synthetic combat log: the same options give the same bytes.
// Lines are "M/D hh:mm:ss.mmm", two spaces, EVENT, a comma and the fields;
// each logging run opens with a COMBAT_LOG_VERSION line, then zone changes,
// boss encounters (ENCOUNTER_START / ENCOUNTER_END) and plenty of ordinary
// combat events between them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::gen {

// What log to generate: its seed, size and shape.
struct CombatLogPlan {
  std::uint64_t seed = 1;
  std::uint64_t bytes = 1 << 20;     // stops at the first line end at or past this size
  int fillerPerEncounter = 20000;    // ordinary lines around each encounter
  int encountersPerZone = 4;
  int runs = 1;                      // logging runs (COMBAT_LOG_VERSION lines), spread evenly
  bool crlf = false;                 // carriage return before each line feed
};

// What a scanner should find in the generated log.
struct CombatLogSummary {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::vector<std::string> places;  // zone names, each once, in order of first appearance
  int kills = 0;                    // ENCOUNTER_END lines with success 1
  int encounterEnds = 0;            // all ENCOUNTER_END lines
};

// Feeds the log to `sink` in pieces of about 64 KiB.
CombatLogSummary generateCombatLog(const CombatLogPlan& plan, const std::function<void(std::string_view)>& sink);

// Writes the log to `path`; nullopt when the file cannot be written.
std::optional<CombatLogSummary> writeCombatLog(const std::string& path, const CombatLogPlan& plan);

}  // namespace vd::gen
