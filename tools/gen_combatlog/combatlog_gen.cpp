/*
 * Generates a synthetic combat log from a CombatLogPlan by running one Writer over a seeded
 * splitmix64 generator. Writer::run splits the target size into runs and writes a version header
 * for each run. It then repeats zone visits, each a zone change line followed by filler and
 * encounter lines, until the run's byte target is reached. Lines collect in a buffer that is
 * handed to the sink once it reaches 64 KiB, and once more at the end for the rest. The summary
 * counts lines, flushed bytes, places, encounter ends and kills as they are written, and
 * writeCombatLog wraps all this with a file sink that yields nullopt on any open, write or close
 * failure.
 */
#include "tools/gen_combatlog/combatlog_gen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace vd::gen {

namespace {

// splitmix64: tiny, and the same sequence on every platform and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // Adds a fixed step to the state and mixes it in two xor-shift-multiply rounds, so each value
  // depends only on the seed and on how many values were drawn before it.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

 private:
  // The whole generator state, so two generators with the same seed draw the same sequence.
  std::uint64_t s_;
};

// One zone as ZONE_CHANGE lines show it; bosses are used in turn by encounter index, so a fifth
// encounter in a zone would meet the first boss again.
struct Zone {
  int id;
  const char* name;
  std::array<const char*, 4> bosses;
};

// A zone name with a comma shows how a naive split cuts it: the scanner keeps
// the part before the comma, and so does the summary.
constexpr std::array<Zone, 7> kZones = {{
    {409, "Molten Core", {"Lucifron", "Magmadar", "Gehennas", "Garr"}},
    {469, "Blackwing Lair", {"Razorgore the Untamed", "Vaelastrasz the Corrupt", "Broodlord Lashlayer", "Firemaw"}},
    {249, "Onyxia's Lair", {"Onyxia", "Onyxia", "Onyxia", "Onyxia"}},
    {309, "Zul'Gurub", {"High Priestess Jeklik", "High Priest Venoxis", "High Priestess Mar'li", "Bloodlord Mandokir"}},
    {531, "Ahn'Qiraj, Temple of the Old God", {"The Prophet Skeram", "Silithid Royalty", "Battleguard Sartura", "Fankriss the Unyielding"}},
    {533, "Naxxramas", {"Anub'Rekhan", "Grand Widow Faerlina", "Maexxna", "Noth the Plaguebringer"}},
    {1, "Orgrimmar", {"", "", "", ""}},
}};

// Picked uniformly for filler lines, which always carry the same damage-style field layout
// whatever event is named.
constexpr std::array<const char*, 8> kEvents = {"SPELL_DAMAGE",       "SWING_DAMAGE",        "SPELL_HEAL",
                                                "SPELL_AURA_APPLIED", "SPELL_CAST_SUCCESS",  "SPELL_PERIODIC_DAMAGE",
                                                "SPELL_AURA_REMOVED", "SPELL_ENERGIZE"};
// The index drawn for a filler line also sets the hex GUID next to the name, so a name always
// comes with the same GUID.
constexpr std::array<const char*, 6> kPlayers = {"Thrallbane-Valdrake", "Mirelle-Valdrake", "Korgath-Valdrake",
                                                 "Sylwen-Brackwen",     "Dorrik-Valdrake",  "Aelinna-Brackwen"};
// Spell names, one drawn for each filler line.
constexpr std::array<const char*, 6> kSpells = {"Fireball", "Frostbolt", "Heroic Strike", "Flash Heal", "Shadow Bolt",
                                                "Sinister Strike"};

// Holds the plan and the sink by reference, so both must outlive run(). The buffer, clock and
// summary are never reset, so a second run() would continue from the first one's totals.
class Writer {
 public:
  Writer(const CombatLogPlan& plan, const std::function<void(std::string_view)>& sink)
      : plan_(plan), sink_(sink), rng_(plan.seed) {
    // The buffer is flushed only after a line takes it to kChunk or past it, so it can exceed
    // kChunk by up to one line.
    buf_.reserve(kChunk + 4096);
  }

  CombatLogSummary run() {
    // Lines per zone visit, to spread the logging runs over the target size.
    std::uint64_t runBytes = plan_.bytes / static_cast<std::uint64_t>(std::max(plan_.runs, 1));
    // Runs below 1 count as one run. Each run's end is a cumulative target: with bytes 1000 and
    // runs 3, runBytes is 333 and the targets are 333, 666 and 1000.
    for (int run = 0; run < std::max(plan_.runs, 1); ++run) {
      // The last run ends at plan_.bytes itself, so nothing lost to integer division goes missing.
      std::uint64_t runEnd = run + 1 == std::max(plan_.runs, 1) ? plan_.bytes : runBytes * static_cast<std::uint64_t>(run + 1);
      // The header is always written, so a run that starts already past its target holds only this
      // line.
      header();
      while (sum_.bytes + buf_.size() < runEnd) zoneVisit(runEnd);
    }
    // Sends the remaining partial buffer, so sum_.bytes ends equal to everything handed to the
    // sink.
    flush();
    return sum_;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  // Counts flushed and pending bytes together, so the stopping checks do not depend on when
  // flushes happen.
  std::uint64_t written() const { return sum_.bytes + buf_.size(); }

  // Advances the clock by 1 to 180 ms per line, so timestamps strictly increase. Hours start at 21
  // and wrap at 24: ms_ 3723004 gives s 3723 and the stamp 22:02:03.004. Writes the event and its
  // comma but no line end.
  void stampAndEvent(const char* event) {
    ms_ += 1 + rng_.below(180);
    std::uint64_t s = ms_ / 1000;
    char t[64];
    int n = std::snprintf(t, sizeof t, "3/9 %02u:%02u:%02u.%03u  %s,", static_cast<unsigned>((21 + s / 3600) % 24),
                          static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                          static_cast<unsigned>(ms_ % 1000), event);
    buf_.append(t, static_cast<std::size_t>(n));
  }

  // Every line ends here, so this is the only place where lines are counted and flushes start;
  // each sink piece therefore holds whole lines.
  void endLine() {
    if (plan_.crlf) buf_ += '\r';
    buf_ += '\n';
    ++sum_.lines;
    if (buf_.size() >= kChunk) flush();
  }

  // An empty buffer sends nothing, so the sink never receives an empty piece.
  void flush() {
    if (buf_.empty()) return;
    sink_(buf_);
    sum_.bytes += buf_.size();
    buf_.clear();
  }

  void header() {
    stampAndEvent("COMBAT_LOG_VERSION");
    buf_ += "20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2,PROJECT_ID,2";
    endLine();
  }

  // Writes at most count lines and stops early once written() reaches limit; a count of 0 or below
  // writes nothing.
  void filler(int count, std::uint64_t limit) {
    char f[256];
    for (int i = 0; i < count && written() < limit; ++i) {
      const char* ev = kEvents[rng_.below(kEvents.size())];
      stampAndEvent(ev);
      std::uint32_t who = rng_.below(kPlayers.size());
      int n = std::snprintf(f, sizeof f,
                            "Player-4701-%08X,\"%s\",0x512,0x0,Creature-0-4469-409-%05u-%05u-%010u,\"Target Dummy\","
                            "0x10a48,0x0,%u,\"%s\",0x%x,%u,%u,-1,%u,0,0,0,nil,nil,nil",
                            0x0100ABCDu + who, kPlayers[who], rng_.below(99999), 11000 + rng_.below(900),
                            rng_.below(2000000000u), 100 + rng_.below(30000), kSpells[rng_.below(kSpells.size())],
                            1u << rng_.below(7), rng_.below(9000), rng_.below(400), rng_.below(2));
      buf_.append(f, static_cast<std::size_t>(n));
      endLine();
    }
  }

  // The ZONE_CHANGE line is always written; only the lines after it check limit.
  void zoneVisit(std::uint64_t limit) {
    const Zone& z = kZones[rng_.below(kZones.size())];
    stampAndEvent("ZONE_CHANGE");
    char f[160];
    // The last field is 0 for the city (id 1) and 9 for every other zone.
    int n = std::snprintf(f, sizeof f, "%d,\"%s\",%d", z.id, z.name, z.id == 1 ? 0 : 9);
    buf_.append(f, static_cast<std::size_t>(n));
    endLine();
    std::string_view place = z.name;
    // Keeps the name only up to its first comma, so "Ahn'Qiraj, Temple of the Old God" is recorded
    // as "Ahn'Qiraj"; a name without a comma stays whole because find returns npos.
    place = place.substr(0, place.find(','));
    // A linear search skips repeated places, so places keeps the order of first appearance.
    if (std::find(sum_.places.begin(), sum_.places.end(), place) == sum_.places.end()) sum_.places.emplace_back(place);

    if (z.id == 1) {  // a city: no bosses
      filler(plan_.fillerPerEncounter, limit);
      return;
    }
    // Each encounter puts a quarter of fillerPerEncounter before ENCOUNTER_START and three
    // quarters inside it: 20000 gives 5000 and 15000 lines. Once the loop is entered, the START
    // and END lines are written even past limit, so every START gets its END.
    for (int e = 0; e < plan_.encountersPerZone && written() < limit; ++e) {
      filler(plan_.fillerPerEncounter / 4, limit);
      const char* boss = z.bosses[static_cast<std::size_t>(e) % z.bosses.size()];
      // The zone id times ten plus the encounter index: the third encounter in zone 409 is 4092.
      int encId = z.id * 10 + e;
      stampAndEvent("ENCOUNTER_START");
      n = std::snprintf(f, sizeof f, "%d,\"%s\",9,40,%d", encId, boss, z.id);
      buf_.append(f, static_cast<std::size_t>(n));
      endLine();
      filler(plan_.fillerPerEncounter * 3 / 4, limit);
      // Draws 0 to 6 out of 10 are kills, 70% of encounters.
      bool kill = rng_.below(10) < 7;
      stampAndEvent("ENCOUNTER_END");
      // The last field is a duration between 60000 and 459999.
      n = std::snprintf(f, sizeof f, "%d,\"%s\",9,40,%d,%u", encId, boss, kill ? 1 : 0, 60000 + rng_.below(400000));
      buf_.append(f, static_cast<std::size_t>(n));
      endLine();
      ++sum_.encounterEnds;
      if (kill) ++sum_.kills;
    }
  }

  const CombatLogPlan& plan_;
  const std::function<void(std::string_view)>& sink_;
  Rng rng_;
  std::string buf_;
  // Starts at 0 once for the whole log rather than per run, so stamps keep rising across runs.
  std::uint64_t ms_ = 0;
  CombatLogSummary sum_;
};

}  // namespace

// Uses a temporary Writer, so the plan and the sink need only last for this call.
CombatLogSummary generateCombatLog(const CombatLogPlan& plan, const std::function<void(std::string_view)>& sink) {
  return Writer(plan, sink).run();
}

std::optional<CombatLogSummary> writeCombatLog(const std::string& path, const CombatLogPlan& plan) {
  // fclose is the deleter, so the early return below still closes the file.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return std::nullopt;
  bool ok = true;
  auto sum = generateCombatLog(plan, [&](std::string_view s) {
    // After the first failed write, later pieces are skipped but generation runs to the end; the
    // summary is then dropped.
    if (ok && std::fwrite(s.data(), 1, s.size(), f.get()) != s.size()) ok = false;
  });
  // Releases before closing so a failing close, such as buffered data that cannot be written, is
  // seen here, and the deleter is left with nothing to close.
  if (std::fclose(f.release()) != 0) ok = false;
  if (!ok) return std::nullopt;
  return sum;
}

}  // namespace vd::gen
