/*
 * Keeps the people tables of the local SavedVariables files in step with the server. peopleTick
 * decides when to run, using a signature of the files' stamps and the steady time of the last pull
 * that the App stores between ticks. peopleSync reads each file's table and hands the non-empty
 * ones to syncPeople, which posts them and returns the server's merged table. Each file whose
 * table differs from that table is then rewritten, and only after a backup of it is kept.
 */
#include "server/people_sync.h"

#include "core/activity_log.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/retry.h"
#include "logs/gamedir.h"
#include "logs/loglist.h"
#include "savedvars/backups.h"
#include "savedvars/people.h"
#include "server/http.h"

namespace vd {

namespace {
constexpr auto kPullEvery = std::chrono::seconds(600);
}

// With no tables to send, the body carries "tables": null rather than an empty list. A reply
// counts only when it is an object with "ok" set to true. A missing or null "people" gives an
// empty table, and anything else that is not an object is an error carrying the status.
Result<SvTable> syncPeople(const Config& c, const std::vector<const SvTable*>& tables) {
  Json body = Json::object();
  if (tables.empty()) {
    body["tables"] = nullptr;
  } else {
    Json list = Json::array();
    for (const SvTable* t : tables) list.push_back(svToJson(*t));
    body["tables"] = std::move(list);
  }
  auto r = request(Endpoint::of(c), {.method = "POST",
                                     .path = "/api/people",
                                     .contentType = "application/json",
                                     .timeout = std::chrono::seconds(60),
                                     .body = jsonEncode(body)});
  if (!r) return fail(r.error());
  if (r->status == 401) return fail(errs::auth);
  auto rec = answerJson(*r);
  if (!rec || !rec->is_object()) return fail(httpError(r->status));
  auto ok = rec->find("ok");
  if (ok == rec->end() || !ok->is_boolean() || !ok->get<bool>()) return fail(httpError(r->status));
  auto people = rec->find("people");
  if (people == rec->end() || people->is_null()) return SvTable();
  if (!people->is_object()) return fail(httpError(r->status));
  // As it came: lists stay lists, so the game's ipairs finds them once written.
  SvValue v = svFromJson(*people);
  const SvTable* t = v.table();
  return t ? *t : SvTable();
}

Result<int> peopleSync(const Config& c, std::chrono::system_clock::time_point now) {
  std::string wow = c.WoW();
  std::vector<local> files;
  // Each file's bytes are kept for its write-back, up to the size of the
  // largest file read: beyond that, a file is read and checked again.
  std::size_t heldBytes = 0;
  for (const auto& path : svFiles(wow)) {
    auto mod = svModTime(path);
    if (!mod) continue;
    auto read = readPeople(path);
    if (!read) {
      logf("társak szinkron: %s nem olvasható: %v", path, read.error());
      continue;
    }
    // Once the running total would pass kSvLimit, this file's bytes are dropped, so writePeople
    // has to read it again.
    if (heldBytes + read->held.bytes.size() > static_cast<std::size_t>(kSvLimit)) read->held = {};
    heldBytes += read->held.bytes.size();
    files.push_back({path, *mod, std::move(read->people), std::move(read->held)});
  }
  // With no readable file there is nothing to send, so the server is not contacted at all.
  if (files.empty()) return 0;
  std::vector<const SvTable*> tables;
  for (const auto& f : files)
    if (f.people && !f.people->empty()) tables.push_back(&*f.people);

  auto merged = syncPeople(c, tables);
  if (!merged) return fail(merged.error());
  // An empty merged table, or a running game, writes nothing but still counts as success, so
  // peopleTick records the sync.
  if (merged->empty() || wowRunning(wow)) return 0;

  // Compared in the form the file holds once written (lists read back as
  // sequences), byte for byte: a file that already has the table is left alone.
  const SvValue want = svAsRead(SvValue(*merged));
  int written = 0;
  for (auto& f : files) {
    // A file that already matches is skipped, and its held bytes are released straight away.
    if (f.people && want == SvValue(*f.people)) {
      f.held = {};
      continue;
    }
    // No write without a copy of the file as it was.
    bool kept = true;
    // The hook records whether the backup failed, so the log line below can give that as the
    // reason the write was refused.
    auto keep = [&](std::string_view current) {
      Error e = keepBackup(backupRoot(), f.path, current, now);
      kept = !e;
      return e;
    };
    if (Error e = writePeople(f.path, *merged, f.mod, keep, &f.held)) {
      if (!kept)
        logf("társak szinkron: %s nem írható, mert nem készült róla biztonsági másolat: %v", f.path, e);
      else
        logf("társak szinkron: %s nem írható: %v", f.path, e);
    } else {
      ++written;
    }
  }
  return written;
}

// Files without metadata add nothing, so with no readable file the signature is "".
std::string peopleSignature(const std::string& wow) {
  std::string sig;
  for (const auto& path : svFiles(wow))
    if (auto meta = fileMeta(path)) sig += stamp(*meta) + ";";
  return sig;
}

void peopleTick(App& app) {
  Config& c = app.config();
  if (c.Key().empty() || c.WoW().empty() || !retryOK(app, "people")) return;
  std::string sig = peopleSignature(c.WoW());
  if (sig.empty()) return;
  // The sync is skipped only while the signature is unchanged and the last pull was under 600 s
  // ago. For example, unchanged files pulled 300 s ago are skipped, while a changed stamp syncs at
  // once.
  if (sig == app.peopleSig() && app.peoplePull() && app.steadyNow() - *app.peoplePull() < kPullEvery) return;
  // The key is taken before the sync, so authLost is given the key that the failed request used.
  const std::string key = c.Key();
  auto n = peopleSync(c, app.now());
  if (!n) {
    if (n.error().is(errs::auth)) {
      authLost(app, key);
    } else {
      failed(app, "people");
      logf("társak szinkron: %v", n.error());
    }
    return;
  }
  // The signature is read again after writing, since the rewritten files have new stamps; the old
  // one would trigger another sync on the next tick.
  app.setPeopleSync(peopleSignature(c.WoW()), app.steadyNow());
  if (*n > 0) logf("társak szinkron: %d mentés frissítve", *n);
}

}  // namespace vd
