/*
 * Loads, holds and saves the settings record. loadCfg reads config.json through fromJson and
 * decode, which copy only values of the expected type over the defaults, then opens the sealed
 * upload key through the user's keyring. The clear key lives only in memory (key_). It is guarded
 * with the rest of the record by mu_, and sealedFor_ records which clear key the stored sealed
 * form belongs to. pending_ marks a sealed key the keyring has not opened yet; Key() retries it
 * through reopenKey, which is serialised by openMu_, always taken before mu_. save() seals a new
 * key outside the lock, then rewrites the whole file under it.
 */
#include "core/config.h"

#include "core/activity_log.h"
#include "core/base64.h"
#include "core/datadir.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/os.h"

namespace vd {

namespace {

// A missing key or a value that ok rejects leaves the field at its earlier value, so a wrong type
// never throws and defaults survive.
template <class T, class Pred>
void take(const Json& j, const char* key, T& field, Pred ok) {
  auto it = j.find(key);
  if (it != j.end() && ok(*it)) field = it->get<T>();
}

// A keyring that is locked, slow or not reachable may open the sealed key
// later; bytes that do not decode or open never will.
bool keyringHiccup(const Error& e) { return e.is(errs::keyringUnavailable); }

}  // namespace

Result<std::string> protectKey(const std::string& key) {
  auto sealed = os::sealForUser(key);
  if (!sealed) return fail(sealed.error());
  return toBase64(*sealed);
}

Result<std::string> unprotectKey(const std::string& b64) {
  auto bin = fromBase64(b64);
  // Bad base64 and an empty blob are rejected before the keyring is touched; this error is not
  // keyringUnavailable, so it counts as final.
  if (!bin || bin->empty()) return fail("bad dpapi blob");
  return os::openForUser(*bin);
}

void Config::decode(const Json& j) {
  if (!j.is_object()) return;
  auto isStr = [](const Json& v) { return v.is_string(); };
  auto isBool = [](const Json& v) { return v.is_boolean(); };
  take(j, "user", d_.User, isStr);
  take(j, "keyDpapi", d_.KeyEnc, isStr);
  take(j, "key", d_.KeyPlain, isStr);
  take(j, "wow", d_.WoW, isStr);
  take(j, "server", d_.Server, isStr);
  take(j, "autoUpload", d_.AutoUpload, isBool);
  auto isInt64 = [](const Json& v) {
    // Unsigned values above INT64_MAX are refused so get<int64_t> cannot wrap; 9223372036854775808
    // leaves the field at 0.
    return v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX);
  };
  take(j, "autoSince", d_.AutoSince, isInt64);
  take(j, "tray", d_.Tray, isBool);
  take(j, "autostart", d_.Autostart, isBool);
  // Non-string entries are skipped one by one; the rest are merged into the existing map.
  if (auto it = j.find("uploaded"); it != j.end() && it->is_object())
    for (const auto& [k, v] : it->items())
      if (v.is_string()) d_.Uploaded[k] = v.get<std::string>();
  take(j, "noAutoUpdate", d_.NoAutoUpdate, isBool);
  take(j, "noAddonUpdate", d_.NoAddonUpdate, isBool);
  if (auto it = j.find("lfg"); it != j.end() && it->is_boolean()) d_.LFG = it->get<bool>();
  take(j, "noDllGuard", d_.NoDllGuard, isBool);
  if (auto it = j.find("lastSelfUpdate"); it != j.end() && it->is_object()) {
    take(*it, "version", d_.LastSelfUpdateVersion, isStr);
    take(*it, "time", d_.LastSelfUpdateTime, isInt64);
  }
  if (auto it = j.find("tidyLogs"); it != j.end() && it->is_object()) {
    TidySetting t;
    // A tidyLogs object replaces the whole setting, and each inner value not in its allowed set
    // keeps the default: days 14 stays 30.
    take(*it, "action", t.action, [](const Json& v) { return v == "compress" || v == "delete"; });
    take(*it, "days", t.days, [](const Json& v) { return v == 7 || v == 30 || v == 90; });
    take(*it, "auto", t.automatic, isBool);
    take(*it, "last", t.last, isInt64);
    d_.Tidy = std::move(t);
  }
}

std::unique_ptr<Config> Config::fromJson(std::string_view text) {
  auto c = std::make_unique<Config>();
  if (auto j = jsonParse(text)) c->decode(*j);
  return c;
}

std::unique_ptr<Config> Config::loadCfg() {
  std::unique_ptr<Config> c;
  // A settings file never comes near 16 MiB; a link to /dev/zero or a
  // planted giant falls back to the defaults like any unreadable file.
  constexpr std::int64_t kConfigLimit = std::int64_t{16} << 20;
  // A missing, non-regular or oversized file gives the defaults, as does text that is not JSON.
  if (auto text = readFile(dataPath("config.json"), kConfigLimit))
    c = fromJson(*text);
  else
    c = std::make_unique<Config>();
  Data& d = c->d_;
  // A plain key from the file is the starting point; a sealed one, when it opens, takes its place.
  c->key_ = d.KeyPlain;
  if (!d.KeyEnc.empty()) {
    auto key = unprotectKey(d.KeyEnc);
    if (key) {
      c->key_ = *key;
      c->sealedFor_ = *key;
    } else {
      // KeyEnc stays in the record; only a keyring hiccup sets pending_ for later retries, while a
      // blob that cannot open is left alone.
      c->key_.clear();
      c->pending_ = keyringHiccup(key.error());
      logf("a mentett feltöltő-kulcs nem fejthető vissza ezen a gépen: %v", key.error());
    }
  }
  // Only the in-memory value changes here; the next save writes the new address.
  if (d.Server.empty() || d.Server == kFormerServer) d.Server = kDefaultServer;
  return c;
}

// The caller holds mu_. Insertion order fixes the key order; false flags, zeros and empty strings
// are omitted, but wow and uploaded are always written.
std::string Config::encodeLocked() const {
  OrderedJson j = OrderedJson::object();
  if (!d_.User.empty()) j["user"] = d_.User;
  if (!d_.KeyEnc.empty()) j["keyDpapi"] = d_.KeyEnc;
  if (!d_.KeyPlain.empty()) j["key"] = d_.KeyPlain;
  j["wow"] = d_.WoW;
  if (!d_.Server.empty()) j["server"] = d_.Server;
  if (d_.AutoUpload) j["autoUpload"] = true;
  if (d_.AutoSince != 0) j["autoSince"] = d_.AutoSince;
  if (d_.Tray) j["tray"] = true;
  if (d_.Autostart) j["autostart"] = true;
  OrderedJson up = OrderedJson::object();
  for (const auto& [k, v] : d_.Uploaded) up[k] = v;  // std::map: ascending byte order
  j["uploaded"] = std::move(up);
  if (d_.NoAutoUpdate) j["noAutoUpdate"] = true;
  if (d_.NoAddonUpdate) j["noAddonUpdate"] = true;
  if (d_.LFG) j["lfg"] = *d_.LFG;
  if (d_.NoDllGuard) j["noDllGuard"] = true;
  if (!d_.LastSelfUpdateVersion.empty())
    j["lastSelfUpdate"] = OrderedJson{{"version", d_.LastSelfUpdateVersion}, {"time", d_.LastSelfUpdateTime}};
  if (d_.Tidy != TidySetting{})
    j["tidyLogs"] = OrderedJson{
        {"action", d_.Tidy.action}, {"days", d_.Tidy.days}, {"auto", d_.Tidy.automatic}, {"last", d_.Tidy.last}};
  return jsonEncode(j, 2);
}

std::string Config::encode() const {
  std::lock_guard lock(mu_);
  return encodeLocked();
}

std::string Config::Key() const {
  bool pending;
  {
    std::lock_guard lock(mu_);
    pending = pending_;
  }
  // mu_ is released before reopenKey, which takes openMu_ and then mu_; holding mu_ here would
  // invert that order.
  if (pending) reopenKey();
  std::lock_guard lock(mu_);
  return key_;
}

void Config::setKey(std::string v) {
  std::lock_guard lock(mu_);
  key_ = std::move(v);
  pending_ = false;
}

bool Config::dropKey(const std::string& refused) {
  std::lock_guard lock(mu_);
  if (key_ != refused) return false;
  key_.clear();
  pending_ = false;
  return true;
}

bool Config::keyPending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void Config::reopenKey() const {
  std::lock_guard once(openMu_);
  std::string blob;
  {
    std::lock_guard lock(mu_);
    // A waiting caller returns here once the caller ahead of it has opened the key.
    if (!pending_) return;  // another caller opened it meanwhile
    blob = d_.KeyEnc;
  }
  // The keyring may take seconds: never under the settings lock.
  auto key = unprotectKey(blob);
  std::lock_guard lock(mu_);
  // A key set or dropped while the keyring ran makes this result stale, so it is discarded.
  if (!pending_ || d_.KeyEnc != blob) return;
  if (key) {
    key_ = *key;
    sealedFor_ = *key;
    pending_ = false;
  } else if (!keyringHiccup(key.error())) {
    pending_ = false;
    logf("a mentett feltöltő-kulcs nem fejthető vissza ezen a gépen: %v", key.error());
  }
}

Error Config::save() {
  // Seal only a key that has no sealed form on file yet, and outside the
  // settings lock: the keyring may take seconds, and every reader of a
  // setting would wait that long.
  std::string toSeal;
  {
    std::lock_guard lock(mu_);
    // A plain key read at load has no sealed form yet, so the first save seals it.
    if (!key_.empty() && (d_.KeyEnc.empty() || sealedFor_ != key_)) toSeal = key_;
  }
  std::optional<Result<std::string>> sealed;
  if (!toSeal.empty()) sealed = protectKey(toSeal);

  std::lock_guard lock(mu_);
  std::string dir = cfgDir();
  (void)makeDirs(dir);
  d_.KeyPlain.clear();
  // If key_ changed while sealing ran, the result is dropped and the check below clears KeyEnc.
  if (sealed && key_ == toSeal) {
    if (*sealed) {
      d_.KeyEnc = **sealed;
      sealedFor_ = toSeal;
    } else {
      logf("a feltöltő-kulcs titkosítása (DPAPI): %v", sealed->error());
      d_.KeyEnc.clear();
      sealedFor_.clear();
    }
  }
  // The file keeps a sealed key only for the key in use, or while a kept one
  // waits for the keyring. A key changed by another thread meanwhile is
  // sealed by that thread's own save.
  if (key_.empty() ? !pending_ : sealedFor_ != key_) {
    d_.KeyEnc.clear();
    sealedFor_.clear();
  }
  std::string text = encodeLocked();
  // replaceFile writes a temporary file and renames it over config.json; the file is made with
  // mode 0600.
  Error e = replaceFile(joinPath(dir, "config.json"), text, 0600);
  if (e) logf("beállítás mentése: %v", e);
  return e;
}

Config::TidySetting Config::TidyLogs() const {
  std::lock_guard lock(mu_);
  return d_.Tidy;
}

void Config::setTidyLogs(TidySetting t) {
  std::lock_guard lock(mu_);
  d_.Tidy = std::move(t);
}

std::pair<std::string, std::int64_t> Config::LastSelfUpdate() const {
  std::lock_guard lock(mu_);
  return {d_.LastSelfUpdateVersion, d_.LastSelfUpdateTime};
}

void Config::setLastSelfUpdate(std::string version, std::int64_t time) {
  std::lock_guard lock(mu_);
  d_.LastSelfUpdateVersion = std::move(version);
  d_.LastSelfUpdateTime = time;
}

void Config::markUploaded(const std::string& key, const std::string& stamp) {
  std::lock_guard lock(mu_);
  d_.Uploaded[key] = stamp;
}

bool Config::isUploaded(const std::string& key, const std::string& stamp) const {
  // A key never marked has the stamp "", so isUploaded(key, "") is true for it.
  return uploadedStamp(key) == stamp;
}

std::string Config::uploadedStamp(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = d_.Uploaded.find(key);
  return it == d_.Uploaded.end() ? std::string() : it->second;
}

std::size_t Config::uploadedCount() const {
  std::lock_guard lock(mu_);
  return d_.Uploaded.size();
}

void Config::forgetUploaded() {
  std::lock_guard lock(mu_);
  d_.Uploaded.clear();
}

// A copy, so callers iterate without holding the lock.
std::map<std::string, std::string> Config::uploaded() const {
  std::lock_guard lock(mu_);
  return d_.Uploaded;
}

}  // namespace vd
