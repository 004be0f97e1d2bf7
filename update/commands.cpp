/*
 * Registers the update commands the UI can call. Each handler reads its arguments, changes Config
 * or fetches the manifest, and returns JSON. A failure is logged and passed through answer, so the
 * UI gets uiError's text; setUpd returns plain true instead.
 */
#include "update/commands.h"

#include "core/activity_log.h"
#include "core/args.h"
#include "core/errors.h"
#include "core/version.h"
#include "update/packages.h"
#include "update/selfupdate.h"
#include "update/update_pass.h"

namespace vd {
namespace {

// No error gives {"ok": true}; any other error becomes a failure reply carrying uiError's text.
Json answer(const Error& e) {
  if (!e) return Json{{"ok", true}};
  return failReply(uiError(e));
}

// Argument 0 turns the plugin on or off. Turning it on needs a manifest, an "lfg" entry in it and
// a game folder, checked in that order. Turning it off removes the package.
Json setLFG(App&, Config& c, const Args& args) {
  bool on = argFlag(args, 0);
  // The choice is kept even when what follows fails.
  c.setLFG(on);
  c.save();
  Error e;
  if (on) {
    auto v = fetchVersion(c);
    if (!v)
      e = v.error();
    else if (!v->LFG)
      e = errs::nolfg;
    else if (c.WoW().empty())
      e = errs::nowow;
    else
      e = installPkg(c, v->LFG, kLfgPkg);
  } else {
    e = removePkg(c, kLfgPkg);
  }
  if (e) logf("csoportkereső plugin: %v", e);
  return answer(e);
}

Json installAddon(App&, Config& c, const Args&) {
  auto v = fetchVersion(c);
  Error e = v ? installPkg(c, v->Addon, kAddonPkg) : v.error();
  if (e) {
    logf("addon telepítése: %v", e);
    return answer(e);
  }
  return Json{{"ok", true}, {"ver", installedPkg(c.WoW(), kAddonPkg)}};
}

// Argument 0 chooses the setting: "addon" for the addon, anything else for the program. Argument 1
// is the wanted state, and the config stores its negation; turning a setting on also starts the
// update tick.
Json setUpd(App& app, Config& c, const Args& args) {
  bool on = argFlag(args, 1);
  if (argText(args, 0) == "addon")
    c.setNoAddonUpdate(!on);
  else
    c.setNoAutoUpdate(!on);
  c.save();
  if (on) startUpdateTick(app);
  return true;
}

// An update runs only when this system's entry is strictly newer than currentVersion; a missing
// entry or an equal version is success with nothing done.
Json selfUpdateCmd(App& app, Config& c, const Args&) {
  auto v = fetchVersion(c);
  Error e;
  if (!v)
    e = v.error();
  else if (const auto& own = programEntry(*v); own && newer(own->Version, currentVersion))
    e = selfUpdate(app, *own, false);
  if (e) logf("a feltöltő frissítése: %v", e);
  return answer(e);
}

}  // namespace

void registerUpdateCommands(App& app) {
  app.addCommand("updInfo", [](App& a, Config&, const Args&) { return updInfo(a); });
  app.addCommand("setUpd", setUpd);
  app.addCommand("selfUpdate", selfUpdateCmd);
  app.addCommand("setLFG", setLFG);
  app.addCommand("installAddon", installAddon);
}

}  // namespace vd
