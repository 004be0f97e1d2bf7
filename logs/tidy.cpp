/*
 * Finds uploaded combat logs in the game's Logs folder that are old enough, then deletes each one
 * or replaces it with a gzip copy. surveyLogs lists the folder, totals the space and picks items
 * oldest first. tidyLogs acts on each item, going through compressLog when compressing. runTidy
 * wraps this in the app's batch guard, and tidyTick runs it at most once a day and stores that
 * time in the config. Before any log is removed, its size and modification time are checked again
 * against what the survey saw.
 */
#include "logs/tidy.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/activity_log.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/kill_points.h"
#include "logs/gamedir.h"
#include "logs/loglist.h"

namespace vd {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
// Written in the last two minutes: the game may still be writing it.
constexpr auto kStillWriting = std::chrono::seconds(120);

// A folder entry as listed: its bare name, its joined path and metadata read without following
// links.
struct Seen {
  std::string name, path;
  FileMeta meta;
};

// The regular files of the Logs folder named like a combat log (links left
// out), and the .txt.gz files beside them.
void listFolder(const std::string& logs, std::vector<Seen>& out, std::vector<Seen>& gz) {
  auto names = disk::list(logs);
  if (!names) return;
  for (auto& n : *names) {
    const bool plain = isCombatLogName(n);
    // A packed name is a plain name plus ".gz": the last three characters are cut and the rest is
    // tested. A plain name is never also tested as packed.
    const bool packed = !plain && n.ends_with(".gz") && isCombatLogName(std::string_view(n).substr(0, n.size() - 3));
    if (!plain && !packed) continue;
    std::string p = joinPath(logs, n);
    auto m = disk::linkMeta(p);
    if (!m || m->kind != FileKind::regular) continue;
    (plain ? out : gz).push_back({std::move(n), std::move(p), *m});
  }
}

// The recheck before any removal: the entry must still be a regular file with the recorded size
// and modification time. A missing entry or a link counts as changed.
bool unchanged(const TidyItem& seen) {
  auto m = disk::linkMeta(seen.path);
  return m && m->kind == FileKind::regular && m->size == seen.size && m->modified() == seen.modified;
}

class Inflater {
 public:
  // A window value of 15 + 16 makes zlib expect a gzip wrapper. ok_ tells the destructor whether
  // inflateEnd is owed.
  Inflater() { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream z_{};
  bool ok_ = false;
};

class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream z_{};
  bool ok_ = false;
};

// True when the gzip file `gz` holds exactly the bytes of `path` (one
// member, checked against its CRC, nothing after it).
Result<bool> sameContent(const std::string& gz, const std::string& path) {
  auto in = disk::File::open(gz, disk::readOnly | disk::regularOnly | disk::noFollow);
  if (!in) return fail(in.error());
  auto orig = disk::File::open(path, disk::readOnly | disk::regularOnly | disk::noFollow);
  if (!orig) return fail(orig.error());
  Inflater inf;
  if (!inf.ok_) return fail("inflate: out of memory");
  // packed holds compressed input, plain holds what one inflate call produced, and want holds the
  // log's bytes to compare against it.
  std::string packed(kChunk, '\0'), plain(kChunk, '\0'), want(kChunk, '\0');
  bool ended = false;
  for (;;) {
    auto got = in->read(packed.data(), packed.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // Data read after the stream has ended means more bytes follow the gzip member.
    if (ended) return false;  // bytes after the member
    inf.z_.next_in = reinterpret_cast<Bytef*>(packed.data());
    inf.z_.avail_in = static_cast<uInt>(*got);
    while (inf.z_.avail_in > 0 && !ended) {
      inf.z_.next_out = reinterpret_cast<Bytef*>(plain.data());
      inf.z_.avail_out = static_cast<uInt>(plain.size());
      int rc = inflate(&inf.z_, Z_NO_FLUSH);
      // Any inflate error, such as a damaged stream or a trailer whose check fails, counts as
      // different content rather than as a failure.
      if (rc != Z_OK && rc != Z_STREAM_END) return false;
      ended = rc == Z_STREAM_END;
      std::size_t n = plain.size() - inf.z_.avail_out;
      std::size_t have = 0;
      while (have < n) {
        // The log is read in as many pieces as it takes to cover the n inflated bytes. For
        // example, 1,000,000 inflated bytes may arrive as reads of 600,000 and 400,000, each
        // compared at offset have.
        auto r = orig->read(want.data(), n - have);
        if (!r) return fail(r.error());
        if (*r == 0) return false;  // the log is shorter
        if (std::memcmp(want.data(), plain.data() + have, *r) != 0) return false;
        have += *r;
      }
    }
    // Input left over in the same buffer after Z_STREAM_END is also trailing data.
    if (ended && inf.z_.avail_in > 0) return false;
  }
  if (!ended) return false;
  char extra = 0;
  // Once the whole member has matched, even one more byte from the log means the log is longer.
  auto r = orig->read(&extra, 1);
  if (!r) return fail(r.error());
  return *r == 0;  // the log is not longer
}

Error writeCompressed(const TidyItem& seen, const std::string& tmp) {
  (void)disk::remove(tmp);
  auto out = disk::File::open(tmp, disk::writeOnly | disk::create | disk::exclusive | disk::noFollow, 0644);
  if (!out) return out.error();
  auto in = disk::File::open(seen.path, disk::readOnly | disk::regularOnly | disk::noFollow);
  if (!in) return in.error();
  in->adviseSequential();
  Deflater def;
  if (!def.ok_) return Error::make("deflate: out of memory");
  // The header keeps the log's name and time, as gzip itself would.
  std::string name = fileName(seen.path);
  gz_header head{};
  // The header time is the log's modification time in whole seconds; os 255 marks the system as
  // unknown.
  head.time = static_cast<uLong>(std::chrono::duration_cast<std::chrono::seconds>(seen.modified).count());
  head.name = reinterpret_cast<Bytef*>(name.data());
  head.os = 255;
  deflateSetHeader(&def.z_, &head);
  std::string buf(kChunk, '\0'), packed(kChunk, '\0');
  bool end = false;
  while (!end) {
    auto got = in->read(buf.data(), buf.size());
    if (!got) return got.error();
    // A zero-byte read marks the end of the log. That same pass calls deflate with Z_FINISH on
    // empty input to write the trailer.
    end = *got == 0;
    def.z_.next_in = reinterpret_cast<Bytef*>(buf.data());
    def.z_.avail_in = static_cast<uInt>(*got);
    do {
      def.z_.next_out = reinterpret_cast<Bytef*>(packed.data());
      def.z_.avail_out = static_cast<uInt>(packed.size());
      deflate(&def.z_, end ? Z_FINISH : Z_NO_FLUSH);
      std::size_t n = packed.size() - def.z_.avail_out;
      if (Error e = out->writeAll(std::string_view(packed.data(), n))) return e;
    } while (def.z_.avail_out == 0);
  }
  // The bytes are synced before close so that they reach the disk before compressLog renames the
  // file.
  if (Error e = out->sync()) return e;
  return out->close();
}

}  // namespace

bool isCombatLogName(std::string_view n) {
  return n.size() >= 16 && n.starts_with("WoWCombatLog") && n.ends_with(".txt");
}

Result<std::int64_t> compressLog(const TidyItem& seen) {
  if (!unchanged(seen)) return fail("tidy " + seen.path + ": changed since it was seen");
  const std::string gz = seen.path + ".gz";
  // An existing .gz is accepted only when it is a regular file that inflates to exactly the log's
  // bytes. Otherwise the log stays and the call fails.
  if (entryExists(gz)) {
    // Left by a clean-up stopped before the log went: used when it is whole.
    auto m = disk::linkMeta(gz);
    if (!m || m->kind != FileKind::regular) return fail("tidy " + gz + ": not a regular file");
    auto same = sameContent(gz, seen.path);
    if (!same) return fail(same.error());
    if (!*same) return fail("tidy " + gz + ": already there with other content");
  } else {
    const std::string tmp = gz + ".vdr-tmp";
    Error e = writeCompressed(seen, tmp);
    // With TIDY_SPOIL set to 1, four bytes are overwritten in the gzip trailer's CRC field, eight
    // bytes from the end, so the read-back check must reject the file.
    if (!e && test_hooks::testSetting("TIDY_SPOIL") == "1") {
      // A test's stand-in for a disk that returns other bytes than written.
      auto f = disk::File::open(tmp, disk::writeOnly | disk::noFollow);
      auto m = f ? f->meta() : Result<FileMeta>(fail("open"));
      if (m && m->size > 8 && !f->seek(m->size - 8)) (void)f->writeAll("\x55\xaa\x55\xaa");
    }
    test_hooks::killPoint("tidy written " + seen.path);
    // The temporary file is verified through the same inflate-and-compare path used for a leftover
    // .gz.
    auto same = e ? Result<bool>(fail(e)) : sameContent(tmp, seen.path);
    if (!same || !*same) {
      (void)disk::remove(tmp);
      if (!same) return fail(same.error());
      return fail("tidy " + seen.path + ": the compressed copy does not read back the same");
    }
    const auto t = seen.modified;
    (void)disk::setTimes(tmp, t, t);
    if (Error r = disk::rename(tmp, gz)) {
      (void)disk::remove(tmp);
      return fail(r);
    }
    (void)disk::syncDir(parentPath(seen.path));
    test_hooks::killPoint("tidy renamed " + seen.path);
  }
  // The .gz size is read once the file is in place, whichever branch made it, and is what the call
  // returns.
  auto m = disk::meta(gz);
  if (!m) return fail(m.error());
  // A log that changed during compression keeps the .gz beside it and is not removed.
  if (!unchanged(seen)) return fail("tidy " + seen.path + ": changed while it was compressed");
  if (Error e = disk::remove(seen.path)) return fail(e);
  (void)disk::syncDir(parentPath(seen.path));
  return m->size;
}

TidySurvey surveyLogs(const Config& c, const std::string& wow, const Config::TidySetting& t, Clock::time_point now,
                      bool gameRunning) {
  TidySurvey s;
  if (wow.empty()) return s;
  std::vector<Seen> logs, gz;
  listFolder(joinPath(wow, "Logs"), logs, gz);
  for (const auto& g : gz) {
    ++s.space.compressed;
    s.space.compressedBytes += g.meta.size;
  }
  // The newest log is the one the game holds open while it runs.
  std::string newest;
  // Starting at -1 ns lets a log with time 0 still be chosen. On equal times, the first one listed
  // wins.
  std::chrono::nanoseconds newestTime{-1};
  for (const auto& l : logs)
    if (l.meta.modified() > newestTime) {
      newestTime = l.meta.modified();
      newest = l.path;
    }
  const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // t.days whole days as nanoseconds; for example, 7 days gives 604,800 s.
  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24) * t.days);
  for (const auto& l : logs) {
    ++s.space.logs;
    s.space.logBytes += l.meta.size;
    // Only logs the config records as uploaded under this name and stamp become items. The rest
    // count only toward the totals.
    if (!c.isUploaded(listedName(l.name), stamp(l.meta))) continue;
    ++s.space.uploaded;
    s.space.uploadedBytes += l.meta.size;
    const auto mod = l.meta.modified();
    // Both guards must have passed. With 0 days, only the two-minute guard applies.
    if (nowNs - mod < kStillWriting || nowNs - mod < age) continue;
    if (gameRunning && l.path == newest) continue;
    s.items.push_back({l.path, l.meta.size, mod});
    s.itemBytes += l.meta.size;
  }
  // Oldest first, with path breaking ties, so the order is the same from run to run.
  std::sort(s.items.begin(), s.items.end(), [](const TidyItem& a, const TidyItem& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
  return s;
}

TidyResult tidyLogs(const Config& c, const std::string& wow, const Config::TidySetting& t, Clock::time_point now,
                    bool gameRunning) {
  TidyResult r;
  for (const auto& item : surveyLogs(c, wow, t, now, gameRunning).items) {
    if (t.action == "delete") {
      Error e = unchanged(item) ? disk::remove(item.path) : Error::make("changed since it was seen");
      if (e) {
        ++r.failed;
        logf("naplómappa: %s nem törölhető: %v", item.path, e);
        continue;
      }
      ++r.done;
      r.freed += item.size;
    } else {
      auto packed = compressLog(item);
      if (!packed) {
        ++r.failed;
        logf("naplómappa: %s nem tömöríthető: %v", item.path, packed.error());
        continue;
      }
      ++r.done;
      // The freed bytes are the log's size less the .gz size: a 50 MB log packed to 5 MB frees 45
      // MB.
      r.freed += item.size - *packed;
    }
  }
  if (r.done || r.failed)
    logf("naplómappa: %d napló %s, %d sikertelen, %d bájt felszabadult", r.done,
         t.action == "delete" ? "törölve" : "tömörítve", r.failed, r.freed);
  return r;
}

Result<TidyResult> runTidy(App& app, Config& c, const Config::TidySetting& t) {
  std::string wow = c.WoW();
  if (wow.empty()) return fail(errs::nowow);
  // The batch guard keeps a clean-up from overlapping an upload or another clean-up. End releases
  // it on every return.
  if (!app.beginBatch()) return fail(errs::busy);
  struct End {
    App& a;
    ~End() { a.endBatch(); }
  } end{app};
  return tidyLogs(c, wow, t, app.now(), wowRunning(wow));
}

void tidyTick(App& app) {
  Config& c = app.config();
  Config::TidySetting t = c.TidyLogs();
  if (!t.automatic || c.WoW().empty()) return;
  const std::int64_t now = unixSeconds(app.now());
  // Skips when the last run was under 24 hours ago. A last time of 0, or one later than now, lets
  // a run go ahead.
  if (t.last != 0 && now - t.last < 24 * 3600 && now >= t.last) return;
  auto r = runTidy(app, c, t);
  // Only a busy refusal leaves last unchanged. Any other result, success or failure, marks the day
  // as done.
  if (!r && r.error().is(errs::busy)) return;  // the next pass tries again
  // The setting is read again so that changes made during the run are kept and only last is
  // replaced.
  t = c.TidyLogs();
  t.last = now;
  c.setTidyLogs(t);
  c.save();
}

}  // namespace vd
