/*
 * Runs the update pass and builds the page's update state. updateTick reads the two config
 * switches and fetches the manifest once. It then updates an installed addon, then the
 * group-finder plugin when wanted, and last the program itself. Each step has its own retryOK key
 * and calls failed when it errs. The program step comes last because selfUpdate ends the process
 * on success. startUpdateTick runs one pass as an App task, UpdateLoop repeats it on a Periodic
 * worker, and updInfo reads the same config, installed versions and manifest.
 */
#include "update/update_pass.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <set>

#include "core/activity_log.h"
#include "core/datadir.h"
#include "core/language.h"
#include "core/retry.h"
#include "core/version.h"
#include "update/manifest.h"
#include "update/packages.h"
#include "update/selfupdate.h"

namespace vd {

namespace {

// Whether the update pass updated the program to `version` less than a day
// ago (a clock set back counts the same way).
bool updatedRecently(App& app, const std::string& version) {
  auto [last, at] = app.config().LastSelfUpdate();
  // Only the remembered version is held back; a different one may follow within the same day.
  if (last.empty() || last != version) return false;
  std::int64_t now = unixSeconds(app.now());
  // A stored time more than a century away from now is nobody's update: it
  // counts as absent. Past this test both differences fit in 64 bits.
  constexpr std::int64_t kCentury = std::int64_t{100} * 366 * 86400;
  // Bounding now first keeps now - kCentury and now + kCentury from overflowing.
  if (now < std::numeric_limits<std::int64_t>::min() + kCentury ||
      now > std::numeric_limits<std::int64_t>::max() - kCentury || at < now - kCentury || at > now + kCentury)
    return false;
  // Both differences must be under a day: a time an hour ahead of now (a clock set back) gives at
  // - now = 3600 < 86400, so it still counts.
  return now - at < kSelfUpdateRepeatSeconds && at - now < kSelfUpdateRepeatSeconds;
}

}  // namespace

bool lfgWanted(const Config& c) {
  // A stored choice wins, even false with the plugin installed.
  if (auto lfg = c.LFG()) return *lfg;
  std::string wow = c.WoW();
  return !wow.empty() && !installedPkg(wow, kLfgPkg).empty();
}

void updateTick(App& app) {
  Config& c = app.config();
  bool noSelf = c.NoAutoUpdate(), noAddon = c.NoAddonUpdate();
  if (noSelf && noAddon) return;
  auto v = fetchVersion(c);
  // A failed fetch is only logged; no back-off key is marked, so the next pass tries again.
  if (!v) {
    logf("frissítés-ellenőrzés: %v", v.error());
    return;
  }
  std::string wow = c.WoW();

  if (!noAddon && v->Addon && !wow.empty() && retryOK(app, "addonupd")) {
    std::string installed = installedPkg(wow, kAddonPkg);
    // The loop keeps an installed addon in step; it never adds one.
    if (!installed.empty() && installed != v->Addon->Version) {
      if (Error e = installPkg(c, v->Addon, kAddonPkg)) {
        failed(app, "addonupd");
        logf("addon frissítése: %v", e);
      } else {
        app.trayNotify("Valdrake",
               interfaceHungarian() ? "Az Valdrake addon frissült – a játékban írd be: /reload"
                      : "Valdrake addon updated – type /reload in the game.");
        app.emit("updinfo");
      }
    }
  }

  if (!noAddon && v->LFG && lfgWanted(c) && retryOK(app, "lfgupd")) {
    // A wanted but missing plugin reads as "" and differs from any manifest version, so here it is
    // installed, not only updated.
    if (installedPkg(wow, kLfgPkg) != v->LFG->Version) {
      if (Error e = installPkg(c, v->LFG, kLfgPkg)) {
        failed(app, "lfgupd");
        logf("csoportkereső plugin frissítése: %v", e);
      } else {
        app.emit("updinfo");
      }
    }
  }

  const auto& own = programEntry(*v);
  if (!noSelf && own && newer(own->Version, currentVersion) && packageManaged(programFile())) {
    // Once per data folder and version while the process runs.
    static std::mutex toldMu;
    static std::set<std::string> told;
    std::lock_guard lock(toldMu);
    // insert reports false for a pair already logged, which keeps the line to once per data folder
    // and version.
    if (told.insert(cfgDir() + '\n' + own->Version).second)
      logf("a feltöltő %s változata elérhető: a csomagkezelő frissíti", own->Version);
  } else if (!noSelf && own && newer(own->Version, currentVersion) && !updatedRecently(app, own->Version) &&
      retryOK(app, "selfupd")) {
    // selfUpdate returns only on failure, so what follows always marks the back-off and logs.
    Error e = selfUpdate(app, *own, c.Tray());
    failed(app, "selfupd");
    logf("a feltöltő frissítése: %v", e);
  }
}

void startUpdateTick(App& app) {
  (void)app.startTask("update", [&app] { updateTick(app); });
}

UpdateLoop::UpdateLoop(App& app)
    : worker_("update", std::chrono::seconds(20), std::chrono::hours(1), [&app] { updateTick(app); }) {}

std::unique_ptr<UpdateLoop> startUpdateLoop(App& app) { return std::make_unique<UpdateLoop>(app); }

Json updInfo(App& app) {
  Config& c = app.config();
  std::string wow = c.WoW();
  // Local keys are filled first so they survive an unreachable server.
  Json out = {{"autoUpdate", !c.NoAutoUpdate()},
              {"addonUpdate", !c.NoAddonUpdate()},
              {"cur", std::string(currentVersion)},
              {"wow", !wow.empty()},
              {"lfg", lfgWanted(c)},
              {"addonVer", wow.empty() ? "" : installedPkg(wow, kAddonPkg)},
              {"lfgVer", wow.empty() ? "" : installedPkg(wow, kLfgPkg)}};
  auto v = fetchVersion(c);
  if (!v) {
    out["offline"] = true;
    return out;
  }
  if (const auto& own = programEntry(*v)) {
    out["latest"] = own->Version;
    out["newer"] = newer(own->Version, currentVersion);
    // managed is set only when true and is absent otherwise.
    if (packageManaged(programFile())) out["managed"] = true;
  }
  if (v->Addon) out["addonLatest"] = v->Addon->Version;
  if (v->LFG) out["lfgLatest"] = v->LFG->Version;
  return out;
}

}  // namespace vd
