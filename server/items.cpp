/*
 * Finds per-character SavedVariables files under the game folder's WTF/Account tree and keeps
 * those with a finished item scan whose present stamp the config has not recorded. Each kept file
 * is uploaded gzip-compressed as a one-part form. itemsTick records each sent stamp and saves the
 * config, so a file goes again only after it changes.
 */
#include "server/items.h"

#include "core/activity_log.h"
#include "core/files.h"
#include "core/language.h"
#include "core/retry.h"
#include "logs/loglist.h"
#include "savedvars/files.h"
#include "server/http.h"
#include "server/multipart.h"
#include "server/parallel_gzip.h"

namespace vd {

namespace {

// WTF/Account/<account>/<realm>/<character>/SavedVariables/Valdrake.lua
std::vector<std::string> characterFiles(const std::string& wow) {
  std::vector<std::string> out;
  // Three folder levels deep, one each for account, realm and character; a character folder
  // without the file adds nothing.
  for (const auto& account : subfolders(joinPath(wow, "WTF/Account")))
    for (const auto& realm : subfolders(account))
      for (const auto& character : subfolders(realm)) {
        std::string f = joinPath(character, "SavedVariables/Valdrake.lua");
        if (fileMeta(f)) out.push_back(std::move(f));
      }
  return out;
}

}  // namespace

std::vector<std::string> itemScans(Config& c) {
  std::vector<std::string> out;
  for (const auto& path : characterFiles(c.WoW())) {
    auto meta = fileMeta(path);
    if (!meta) continue;
    // The key names the file and the stamp its present state, so a changed file gets a new stamp
    // and is looked at again.
    std::string key = "items|" + path, st = stamp(*meta);
    if (c.isUploaded(key, st)) continue;
    auto text = readSVFile(path);
    if (!text) continue;
    // Both strings must appear somewhere in the text; if either is missing, the file is marked
    // handled as it stands.
    if (text->find("ValdrakeItems") != std::string::npos && text->find("[\"done\"]") != std::string::npos)
      out.push_back(path);
    else
      c.markUploaded(key, st);  // nothing to send until the file changes
  }
  return out;
}

Result<long> uploadItems(const Config& c, const std::string& path) {
  auto text = readSVFile(path);
  if (!text) return fail(text.error());
  auto gz = gzipBytes(*text);
  if (!gz) return fail(gz.error());
  // The gzip bytes are already whole in memory, so the form is drained into one string and sent as
  // a held body rather than streamed.
  MultipartStream form;
  form.addBytes("items", "Valdrake.lua.gz", "application/octet-stream", std::move(*gz));
  std::string body;
  char buf[65536];
  for (;;) {
    auto n = form.read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    body.append(buf, *n);
  }
  auto r = request(Endpoint::of(c), {.method = "POST",
                                     .path = "/api/items/upload",
                                     .contentType = form.contentType(),
                                     .timeout = std::chrono::seconds(600),
                                     .body = std::move(body)});
  if (!r) return fail(r.error());
  auto rec = answerJson(*r);
  // An incomplete or non-JSON answer, or one that is not an object, becomes "HTTP <status>".
  if (!rec || !rec->is_object()) return fail(httpError(r->status));
  auto ok = rec->find("ok");
  if (ok != rec->end() && ok->is_boolean() && ok->get<bool>()) {
    auto items = rec->find("items");
    return items != rec->end() && items->is_number_integer() ? items->get<long>() : 0L;
  }
  auto err = rec->find("error");
  // Any other answer fails with the server's error text, or with empty text when it gives none.
  return fail(err != rec->end() && err->is_string() ? err->get<std::string>() : std::string());
}

void itemsTick(App& app) {
  Config& c = app.config();
  if (c.Key().empty() || c.WoW().empty()) return;
  for (const auto& path : itemScans(c)) {
    // The stamp is taken before the upload, so a file rewritten during it is recorded in its older
    // state and sent again later.
    auto meta = fileMeta(path);
    std::string key = "items|" + path;
    if (!meta || !retryOK(app, key)) continue;
    auto items = uploadItems(c, path);
    if (!items) {
      failed(app, key);
      logf("tárgy-letapogatás feltöltése (%s): %v", path, items.error());
      // A "not allowed" refusal is recorded as handled, so this state of the file is not retried;
      // other failures are left to retryOK.
      if (items.error().text() == "not allowed") {
        c.markUploaded(key, stamp(*meta));
        c.save();
      }
      continue;
    }
    c.markUploaded(key, stamp(*meta));
    c.save();
    logf("tárgy-letapogatás feltöltve: %d tárgy (%s)", *items, path);
    app.trayNotify("Valdrake", format(interfaceHungarian() ? "Tárgy-letapogatás feltöltve: %d tárgy." : "Item scan uploaded: %d items.",
                                      {*items}));
  }
}

}  // namespace vd
