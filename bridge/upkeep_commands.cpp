#include "bridge/upkeep_commands.h"

#include "bridge/setup_check.h"
#include "core/activity_log.h"
#include "core/args.h"
#include "core/errors.h"
#include "logs/gamedir.h"
#include "logs/tidy.h"
#include "savedvars/backups.h"

namespace vd {

namespace {

// Every account's copies, newest first, and whether the game runs now (the
// page then offers no restore).
Json backupsCommand(App&, Config& c, const Args&) {
  Json accounts = Json::array();
  for (const auto& a : listBackups(backupRoot())) {
    Json copies = Json::array();
    for (const auto& b : a.copies) copies.push_back({{"name", b.name}, {"size", b.size}, {"time", b.time}});
    accounts.push_back({{"folder", a.folder}, {"account", a.account}, {"copies", std::move(copies)}});
  }
  std::string wow = c.WoW();
  return {{"accounts", std::move(accounts)}, {"running", !wow.empty() && wowRunning(wow)}};
}

// [folder, name]: puts that copy back. Refused while the game runs: it
// writes the file again when it exits.
Json restoreBackupCommand(App& app, Config& c, const Args& args) {
  std::string folder = argText(args, 0), name = argText(args, 1);
  std::string wow = c.WoW();
  if (wow.empty()) return failReply("nowow");
  if (wowRunning(wow)) return failReply("running");
  if (Error e = restoreBackup(backupRoot(), wow, folder, name, app.now())) {
    logf("addon-adatok visszaállítása (%q, %q): %v", folder, name, e);
    return failReply("failed", e.text());
  }
  logf("addon-adatok visszaállítva: %q, %q", folder, name);
  return {{"ok", true}};
}

// The choice in args [action, days] over the saved one; anything else keeps
// the saved value.
Config::TidySetting tidyChoice(const Config& c, const Args& args) {
  Config::TidySetting t = c.TidyLogs();
  std::string action = argText(args, 0), days = argText(args, 1);
  if (action == "compress" || action == "delete") t.action = action;
  if (days == "7" || days == "30" || days == "90") t.days = std::stoi(days);
  return t;
}

Json spaceJson(const LogSpace& s) {
  return {{"logs", s.logs},         {"logBytes", s.logBytes},   {"uploaded", s.uploaded},
          {"uploadedBytes", s.uploadedBytes}, {"compressed", s.compressed}, {"compressedBytes", s.compressedBytes}};
}

Json tidySettingJson(const Config::TidySetting& t) {
  return {{"action", t.action}, {"days", t.days}, {"auto", t.automatic}};
}

// [action, days]: the folder's figures and what a clean-up would do (the
// count and the bytes of the logs it would handle), changing nothing.
Json tidyInfoCommand(App& app, Config& c, const Args& args) {
  std::string wow = c.WoW();
  Config::TidySetting t = tidyChoice(c, args);
  bool running = !wow.empty() && wowRunning(wow);
  TidySurvey s = surveyLogs(c, wow, t, app.now(), running);
  return {{"setting", tidySettingJson(c.TidyLogs())},
          {"choice", tidySettingJson(t)},
          {"space", spaceJson(s.space)},
          {"count", s.items.size()},
          {"bytes", s.itemBytes},
          {"wow", !wow.empty()}};
}

// [action, days, auto]: saves the choice.
Json setTidyCommand(App&, Config& c, const Args& args) {
  Config::TidySetting t = tidyChoice(c, args);
  t.automatic = argFlag(args, 2);
  c.setTidyLogs(t);
  c.save();
  return tidySettingJson(t);
}

// [action, days]: saves the choice and cleans up now.
Json tidyRunCommand(App& app, Config& c, const Args& args) {
  Config::TidySetting t = tidyChoice(c, args);
  Config::TidySetting saved = c.TidyLogs();
  saved.action = t.action;
  saved.days = t.days;
  c.setTidyLogs(saved);
  c.save();
  auto r = runTidy(app, c, t);
  if (!r) return failReply(r.error().text());
  return {{"ok", true}, {"done", r->done}, {"failed", r->failed}, {"freed", r->freed}};
}

// The setup check: each check with its mark and what it found, and the
// report for a support request with the personal parts taken out.
Json checkSetupCommand(App& app, Config& c, const Args&) {
  auto checks = checkSetup(app);
  Json list = Json::array();
  for (const auto& k : checks) list.push_back({{"id", k.id}, {"ok", k.ok}, {"detail", k.detail}});
  return {{"checks", std::move(list)}, {"report", setupReport(checks, redactFacts(c))}};
}

}  // namespace

void registerUpkeepCommands(App& app) {
  app.addCommand("checkSetup", checkSetupCommand);
  app.addCommand("tidyInfo", tidyInfoCommand);
  app.addCommand("setTidy", setTidyCommand);
  app.addCommand("tidyRun", tidyRunCommand);
  app.addCommand("backups", backupsCommand);
  app.addCommand("restoreBackup", restoreBackupCommand);
}

}  // namespace vd
