/*
 * Runs the automatic upload one tick at a time. autoTick checks the switch, the key and the game
 * folder, then lists the logs. autoChoose filters that list, uploadNames sends the chosen logs,
 * and a start event, a done event and a tray notification report the result. The first tick after
 * the start time is cleared only records the present time as the start.
 */
#include "background/auto.h"

#include "background/runner.h"
#include "core/activity_log.h"
#include "core/language.h"
#include "core/retry.h"
#include "savedvars/files.h"

namespace vd {

namespace {

// A log the addon does not cover counts as complete once it has not changed for 15 minutes.
constexpr auto kQuiet = std::chrono::seconds(900);

std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += sep;
    s += p;
  }
  return s;
}

}  // namespace

AutoChoice autoChoose(App& app, const std::vector<LogFile>& rows, std::int64_t since) {
  AutoChoice out;
  const Clock::time_point now = app.now();
  for (const auto& row : rows) {
    if (row.Status != "new") continue;
    if (unixSeconds(row.mod) < since) continue;
    // Addon-covered rows wait for Ready; the others wait for kQuiet after their last write, so a
    // log modified 10 minutes ago is skipped.
    if (row.Addon ? !row.Ready : now - row.mod < kQuiet) continue;
    if (!retryOK(app, row.Name)) continue;
    out.names.push_back(row.Name);
    // Places can be fewer than names, because empty places are left out.
    if (!row.Place.empty()) out.places.push_back(row.Place);
  }
  return out;
}

std::string autoNotice(int uploaded, const std::vector<std::string>& places, bool hungarian) {
  std::string n = std::to_string(uploaded);
  std::string text = hungarian ? n + " log feltöltve – a kimutatások pár perc múlva elkészülnek."
                               : n + " log uploaded – the reports will be ready in a few minutes.";
  if (places.empty()) return text;
  // With places {"A", "B"} and 2 uploads this gives "A, B – 2 log uploaded – …".
  return joined(places, ", ") + " – " + text;
}

void autoTick(App& app) {
  Config& c = app.config();
  if (!c.AutoUpload() || c.Key().empty()) return;
  const std::string wow = c.WoW();
  if (wow.empty()) return;
  const std::int64_t since = c.AutoSince();
  if (since == 0) {
    // From now on only: what was written before is never chosen.
    c.setAutoSince(unixSeconds(app.now()));
    c.save();
    return;
  }

  auto rows = scanLogs(c, wow, newestSV(wow), {app.clock(), nullptr});
  AutoChoice pick = autoChoose(app, rows, since);
  if (pick.names.empty()) return;

  app.emit("auto", Json{{"state", "start"}, {"names", pick.names}});
  UploadRun run = uploadNames(app, pick.names);
  // Another run holds the batch: no done event is sent, and the rows stay "new" for a later pass.
  if (!run.started) return;
  app.emit("auto", Json{{"state", "done"}, {"done", run.done}, {"total", pick.names.size()}});
  // The window shows nothing while the tray icon is absent.
  if (run.done > 0) app.trayNotify("Valdrake", autoNotice(run.done, pick.places, interfaceHungarian()));
}

void startExtraTick(App& app) {
  (void)app.startTask("auto", [&app] { autoTick(app); });
}

}  // namespace vd
