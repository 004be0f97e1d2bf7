#include "background/runner.h"

#include "core/activity_log.h"
#include "core/disk.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/retry.h"
#include "logs/loglist.h"
#include "savedvars/files.h"
#include "server/log_upload.h"

namespace vd {

namespace {

constexpr double kMegabyte = 1048576.0;

// Ends the batch on every way out of a run, exceptions included.
class BusyGuard {
 public:
  explicit BusyGuard(App& app) : app_(app) {}
  ~BusyGuard() {
    app_.endBatch();
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  App& app_;
};

// The log's size and modification time, or the file system's reason. Only a
// regular file counts: "." or ".." as a name must not reach a folder.
Result<FileMeta> logMeta(const std::string& path) {
  auto m = disk::meta(path);
  if (m && m->kind != FileKind::regular) return fail("stat " + path + ": not a regular file");
  return m;
}

Json progress(const std::string& name, const char* state, double pct) {
  return Json{{"name", name}, {"state", state}, {"pct", pct}};
}

Json progressError(const std::string& name, const std::string& error) {
  return Json{{"name", name}, {"state", "error"}, {"error", error}};
}

}  // namespace

UploadRun uploadNames(App& app, const std::vector<std::string>& names) {
  Config& c = app.config();
  {
    // Tested and set in one step: a run from the page and one from the
    // automation loop must never both start.
    if (!app.beginBatch()) return {};
  }
  BusyGuard guard(app);
  UploadRun run{0, true};

  const std::string wow = c.WoW();
  const std::string sv = newestSV(wow);
  logf("feltöltés: %d log, sv=%q, wow=%q, szerver=%s", names.size(), sv, wow, c.Server());
  const std::string logs = joinPath(wow, "Logs");

  for (const std::string& n : names) {
    // The page sends the listed name, which is taken as it is: a name that
    // names no log of the list is refused, never cut to another one.
    // Without a game folder there is no Logs folder to look in (and a
    // relative "Logs" must never stand in for it).
    auto path = wow.empty() ? Result<std::string>(fail("stat " + n + ": no game folder")) : listedLogPath(logs, n);
    const std::string p = path.value_or("");
    auto meta = path ? logMeta(p) : Result<FileMeta>(fail(path.error()));
    if (!meta) {
      app.emit("progress", progressError(n, meta.error().text()));
      continue;
    }
    const std::string st = stamp(*meta);
    app.emit("progress", progress(n, "up", 0));
    const std::string key = c.Key();
    Error e = uploadLog(c, p, sv, [&app, &n](std::int64_t done, std::int64_t total) {
      if (total <= 0) total = 1;
      app.emit("progress", progress(n, "up", static_cast<double>(done) * 100.0 / static_cast<double>(total)));
    });

    if (!e) {
      logf("  %s: kész (%.1f MB)", n, static_cast<double>(meta->size) / kMegabyte);
      c.markUploaded(n, st);
      c.save();
      app.emit("progress", progress(n, "done", 100));
      ++run.done;
    } else if (e.is(errs::duplicate) || e.is(errs::nothingNew)) {
      logf("  %s: már fent van (%v)", n, e);
      c.markUploaded(n, st);
      c.save();
      app.emit("progress", progress(n, "dup", 100));
    } else if (e.is(errs::auth)) {
      app.emit("progress", progressError(n, "auth"));
      authLost(app, key);
      break;
    } else {
      logf("  %s: HIBA %v", n, e);
      failed(app, n);
      app.emit("progress", progressError(n, e.text()));
    }
  }
  return run;
}

}  // namespace vd
