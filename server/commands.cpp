#include "server/commands.h"

#include "core/activity_log.h"
#include "core/args.h"
#include "savedvars/files.h"
#include "server/items.h"
#include "server/people_sync.h"
#include "server/verify.h"

namespace vd {

namespace {

Json verifyCommand(Config& c, const Args& args) {
  std::vector<std::string> files;
  if (argText(args, 0) == "send") {
    files = svFiles(c.WoW());
    if (files.empty()) return {{"ok", false}, {"error", "nosv"}};
  }
  auto answer = verify(c, files);
  std::optional<Json> verified;
  if (answer)
    if (auto it = answer->find("verified"); it != answer->end()) verified = *it;
  logf("igazolás (%d fájl): %v %v", files.size(), verified ? std::optional<std::string>(jsonEncode(*verified)) : std::nullopt,
       answer ? Error() : answer.error());
  if (!answer) return {{"ok", false}, {"error", "network"}, {"detail", answer.error().text()}};
  return std::move(*answer);
}

}  // namespace

void registerServerCommands(App& app) {
  app.addCommand("verify", [](App&, Config& c, const Args& args) { return verifyCommand(c, args); });
  app.addJob("items", [](App& a) { itemsTick(a); });
  app.addJob("people", [](App& a) { peopleTick(a); });
}

}  // namespace vd
