/*
 * Registers two commands: "browse" asks the window for a folder, resolves it to the game folder
 * and saves it in the config; "scan" lists the combat logs of the saved game folder, annotated
 * from its newest saved-variables file.
 */
#include "logs/commands.h"

#include "core/args.h"
#include "logs/gamedir.h"
#include "logs/loglist.h"
#include "savedvars/files.h"

namespace vd {

void registerLogsCommands(App& app) {
  app.addCommand("browse", [](App& a, Config& c, const Args& args) -> Json {
    std::string picked = browse(a, argText(args, 0));
    if (picked.empty()) return Json{{"cancel", true}};
    std::string wow = forever(picked);
    // forever gives "" when the pick leads to no game folder; the config then stays unchanged and
    // the raw pick goes back under "invalid".
    if (wow.empty()) return Json{{"invalid", picked}};
    c.setWoW(wow);
    c.save();
    return Json{{"path", wow}};
  });

  app.addCommand("scan", [](App& a, Config& c, const Args&) -> OrderedJson {
    std::string wow = c.WoW();
    std::string sv = newestSV(wow);
    OrderedJson logs = OrderedJson::array();
    for (const auto& row : scanLogs(c, wow, sv, {a.clock(), nullptr})) logs.push_back(logFileJson(row));
    return OrderedJson{{"logs", std::move(logs)}, {"sv", sv}, {"wow", wow}};
  });
}

}  // namespace vd
