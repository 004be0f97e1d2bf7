/*
 * Registers the session commands on the App: init, login, logout, forget and open. Each works on
 * the shared Config and saves it after any change it makes. init fills in the game folder, then
 * checks the stored key and reports online, offline or expired. login maps the server's answer to
 * a reply code.
 */
#include "bridge/session_commands.h"

#include "core/activity_log.h"
#include "core/args.h"
#include "core/language.h"
#include "core/os.h"
#include "core/start_steps.h"
#include "logs/gamedir.h"
#include "server/account.h"
#include "server/http.h"
#include "server/page_url.h"

namespace vd {

namespace {

Json init(Config& c) {
  dllGuardOK();
  Json r = {{"hu", interfaceHungarian()},
            {"server", c.Server()},
            {"autoUpload", c.AutoUpload()},
            {"tray", c.Tray()},
            {"autostart", c.Autostart()},
            {"firstRun", c.uploadedCount() == 0},
            {"user", ""},
            {"offline", false}};

  // A stored folder that still qualifies stays exactly as stored.
  std::string wow = c.WoW();
  // The folder is searched again when none is stored or when forever returns nothing for it.
  if (wow.empty() || forever(wow).empty()) {
    std::string found = findWoW();
    c.setWoW(found);
    // An empty search result is still set in memory, but it is saved only when a folder was found.
    if (!found.empty()) c.save();
  }
  r["wow"] = c.WoW();

  if (c.Key().empty()) {
    // A saved login whose keyring is still locked: offline with the saved
    // name until the keyring opens it, not the login form.
    if (c.keyPending()) {
      r["user"] = c.User();
      r["offline"] = true;
    }
  } else {
    // No answer from checkKey keeps the saved name offline. An empty owner means the key was
    // refused, so it is cleared and "expired" is reported.
    auto owner = checkKey(c);
    if (!owner) {
      r["user"] = c.User();
      r["offline"] = true;
    } else if (owner->empty()) {
      c.setKey("");
      c.save();
      r["expired"] = true;
    } else {
      c.setUser(*owner);
      c.save();
      r["user"] = *owner;
    }
  }
  return r;
}

Json loginCommand(Config& c, const Args& args) {
  std::string user = argText(args, 0), password = argText(args, 1);
  LoginResult res = login(c, user, password);
  logf("belépés: %q -> http %d, hiba: %v", user, res.status, res.error);
  // A transport error is checked before any status, and a returned user counts as success whatever
  // the status.
  if (res.error) return failReply("network", res.error.text());
  if (!res.user.empty()) return {{"ok", true}, {"user", res.user}};
  if (res.status == 429) return failReply("throttled");
  if (res.status == 401) return failReply("wrong");
  return failReply("network", httpError(res.status).text());
}

}  // namespace

void registerSessionCommands(App& app) {
  app.addCommand("init", [](App&, Config& c, const Args&) { return init(c); });
  app.addCommand("login", [](App&, Config& c, const Args& args) { return loginCommand(c, args); });
  app.addCommand("logout", [](App&, Config& c, const Args&) -> Json {
    logoutKey(c);
    c.setKey("");
    c.save();
    return true;
  });
  app.addCommand("forget", [](App&, Config& c, const Args&) -> Json {
    c.forgetUploaded();
    c.save();
    return true;
  });
  app.addCommand("open", [](App&, Config& c, const Args& args) -> Json {
    auto url = pageUrl(c.Server(), argText(args, 0));
    // A URL that pageUrl rejects is answered with its error text, and no browser is opened.
    if (!url) return failReply(url.error().text());
    os::openBrowser(*url);
    return true;
  });
}

}  // namespace vd
