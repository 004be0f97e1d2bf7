#include "background/commands.h"

#include "background/auto.h"
#include "background/runner.h"
#include "core/args.h"
#include "core/datadir.h"
#include "core/files.h"
#include "logs/loglist.h"

namespace vd {

void registerBackgroundCommands(App& app) {
  app.addCommand("upload", [](App& a, Config&, const Args& args) -> Json {
    std::vector<std::string> names = argList(args, 0);
    UploadRun run = uploadNames(a, names);
    if (!run.started) return failReply("busy");
    return Json{{"ok", true}, {"done", run.done}, {"total", names.size()}, {"log", dataPath("uploader.log")}};
  });

  app.addCommand("markDone", [](App&, Config& c, const Args& args) -> Json {
    const std::string wow = c.WoW();
    const std::string logs = joinPath(wow, "Logs");
    for (const auto& n : argList(args, 0)) {
      if (wow.empty()) break;  // no game folder: nothing exists to record
      // Names of no listed log, and missing files, are passed over.
      auto path = listedLogPath(logs, n);
      if (!path) continue;
      auto meta = fileMeta(*path);
      if (meta && !meta->isDir()) c.markUploaded(n, stamp(*meta));
    }
    c.save();
    return true;
  });

  app.addCommand("setAuto", [](App& a, Config& c, const Args& args) -> Json {
    bool on = argFlag(args, 0);
    // The start moves before the switch, so that a tick running meanwhile
    // never pairs "on" with an older start.
    if (on) c.setAutoSince(unixSeconds(a.now()));
    c.setAutoUpload(on);
    c.save();
    if (on) startExtraTick(a);
    return true;
  });
}

}  // namespace vd
