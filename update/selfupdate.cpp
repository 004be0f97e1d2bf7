#include "update/selfupdate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/activity_log.h"
#include "core/disk.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/language.h"
#include "core/os.h"
#include "core/retry.h"
#include "core/version.h"
#include "update/packages.h"

namespace vd {
namespace {

// Moves from over to; a failure names both.
Error renameBoth(const std::string& from, const std::string& to) {
  Error e = disk::rename(from, to);
  if (!e) return {};
  return Error::make(format("rename %s %s: %s", {from, to, std::string(disk::reasonOf(e, "rename", from))}));
}

}  // namespace

void cleanupUpdate() {
  logf("verzió: %s (régi, 2.x feltöltők frissítési jele: %s)", kUserAgent, kOldLineMarker);
  std::string exe = os::exePath();
  if (exe.empty()) return;
  (void)disk::remove(exe + ".old");
  (void)disk::remove(exe + ".new");
  // What a self-update cut off while writing the new build leaves.
  (void)disk::remove(exe + ".new.tmp");
}

Error selfUpdate(App& app, const verItem& entry, bool tray) {
  // The loop and the page's button can both get here; two swaps of the
  // program file interleaved could leave no program file at all. The first
  // one to succeed ends the process while holding this.
  static std::mutex swapMu;
  std::lock_guard swap(swapMu);
  if (app.busy()) return errs::busy;
  std::string exe = os::exePath();
  if (exe.empty()) return Error::make("the program's own file cannot be found");
  Config& c = app.config();
  auto bytes = download(c, entry, kProgramLimit);
  if (!bytes) return bytes.error();
  if (Error e = verifySig(*bytes, entry.Sig)) return e;
  if (bytes->find("ValdrakeUploader/" + entry.Version) == std::string::npos) return errs::badver;

  std::string fresh = exe + ".new", old = exe + ".old";
  if (Error e = replaceFile(fresh, *bytes, 0755)) return e;
  (void)disk::remove(old);
  if (Error e = renameBoth(exe, old)) {
    (void)disk::remove(fresh);
    return e;
  }
  if (Error e = renameBoth(fresh, exe)) {
    (void)disk::rename(old, exe);
    return e;
  }
  std::vector<std::string> args{"--updated"};
  if (tray) args.push_back("--tray");
  if (!os::startProgram(exe, args)) {
    (void)disk::rename(exe, fresh);
    (void)disk::rename(old, exe);
    return Error::make("start " + exe + ": failed");
  }
  logf("frissítve: %s -> %s, újraindulás", currentVersion, entry.Version);
  // No icon left behind: the new copy adds its own.
  if (Ui* w = app.window()) app.onWindow([w] { w->trayIcon(false); });
  // The new copy waits for this one to end; nothing else may run on.
  std::fflush(nullptr);
  std::_Exit(0);
}

bool lfgWanted(const Config& c) {
  if (auto lfg = c.LFG()) return *lfg;
  std::string wow = c.WoW();
  return !wow.empty() && !installedPkg(wow, kLfgPkg).empty();
}

void updateTick(App& app) {
  Config& c = app.config();
  bool noSelf = c.NoAutoUpdate(), noAddon = c.NoAddonUpdate();
  if (noSelf && noAddon) return;
  auto v = fetchVersion(c);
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
    if (installedPkg(wow, kLfgPkg) != v->LFG->Version) {
      if (Error e = installPkg(c, v->LFG, kLfgPkg)) {
        failed(app, "lfgupd");
        logf("csoportkereső plugin frissítése: %v", e);
      } else {
        app.emit("updinfo");
      }
    }
  }

  if (!noSelf && v->Uploader && newer(v->Uploader->Version, currentVersion) && retryOK(app, "selfupd")) {
    Error e = selfUpdate(app, *v->Uploader, c.Tray());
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
  if (v->Uploader) {
    out["latest"] = v->Uploader->Version;
    out["newer"] = newer(v->Uploader->Version, currentVersion);
  }
  if (v->Addon) out["addonLatest"] = v->Addon->Version;
  if (v->LFG) out["lfgLatest"] = v->LFG->Version;
  return out;
}

}  // namespace vd
