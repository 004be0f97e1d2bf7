#pragma once
// The persisted settings record and its file config.json in the data folder.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/json.h"

namespace vd {

inline constexpr const char* kDefaultServer = "https://stats.valdrake.eu";
// Settings written by early versions point here; loading moves them on.
inline constexpr const char* kFormerServer = "https://valdrake.brackwen.eu";

// The upload key sealed for this user, as "keyDpapi" holds it (base64).
Result<std::string> protectKey(const std::string& key);
Result<std::string> unprotectKey(const std::string& b64);

class Config {
 public:
  // Reads config.json from the data folder; never fails and never writes.
  static std::unique_ptr<Config> loadCfg();
  // Decodes a config.json text over the defaults (no key decryption, no log).
  static std::unique_ptr<Config> fromJson(std::string_view text);

  // Writes the whole record to config.json. A failure is logged here and
  // returned: most callers go on with the values in memory and may drop it.
  Error save();
  // The file's text as save() would write it (the key fields as they stand).
  std::string encode() const;

  void markUploaded(const std::string& key, const std::string& stamp);
  bool isUploaded(const std::string& key, const std::string& stamp) const;
  // The stored stamp, or "" when there is none.
  std::string uploadedStamp(const std::string& key) const;
  std::size_t uploadedCount() const;
  void forgetUploaded();
  std::map<std::string, std::string> uploaded() const;

  // Single-value fields: each read and write takes the settings lock.
#define VD_CONFIG_FIELD(Type, Name)                 \
  Type Name() const {                               \
    std::lock_guard lock(mu_);                      \
    return d_.Name;                                 \
  }                                                 \
  void set##Name(Type v) {                          \
    std::lock_guard lock(mu_);                      \
    d_.Name = std::move(v);                         \
  }
  VD_CONFIG_FIELD(std::string, User)
  VD_CONFIG_FIELD(std::string, KeyEnc)
  VD_CONFIG_FIELD(std::string, KeyPlain)
  VD_CONFIG_FIELD(std::string, WoW)
  VD_CONFIG_FIELD(std::string, Server)
  VD_CONFIG_FIELD(bool, AutoUpload)
  VD_CONFIG_FIELD(std::int64_t, AutoSince)
  VD_CONFIG_FIELD(bool, Tray)
  VD_CONFIG_FIELD(bool, Autostart)
  VD_CONFIG_FIELD(bool, NoAutoUpdate)
  VD_CONFIG_FIELD(bool, NoAddonUpdate)
  VD_CONFIG_FIELD(std::optional<bool>, LFG)
  VD_CONFIG_FIELD(bool, NoDllGuard)
#undef VD_CONFIG_FIELD

  // The last self-update: the manifest's version and when (Unix seconds);
  // "" and 0 when none is known. Kept under "lastSelfUpdate", which older
  // builds ignore.
  std::pair<std::string, std::int64_t> LastSelfUpdate() const;
  void setLastSelfUpdate(std::string version, std::int64_t time);

  // The log folder's clean-up: what it does ("compress" or "delete") with
  // uploaded logs older than Days (7, 30 or 90), whether the automation loop
  // runs it daily, and when it last ran (Unix seconds). Kept under
  // "tidyLogs", which older builds ignore; absent while it is the default.
  struct TidySetting {
    std::string action = "compress";
    int days = 30;
    bool automatic = false;
    std::int64_t last = 0;
    bool operator==(const TidySetting&) const = default;
  };
  TidySetting TidyLogs() const;
  void setTidyLogs(TidySetting t);

  // The upload key in clear, memory only; "" when nobody is logged in. While
  // a sealed key is kept that the keyring has not opened yet (locked or slow
  // right after the desktop login), every read tries to open it again first.
  std::string Key() const;
  // A real change of the key (login, log-out, a refused key): the next save
  // seals the new key or drops the sealed one.
  void setKey(std::string v);
  // A refused key is forgotten only while it is still the key: a refusal of
  // an older one, answered after a new login, leaves the new one. Whether it
  // was forgotten.
  bool dropKey(const std::string& refused);
  // A sealed key is on file that the keyring could not open so far; it stays
  // in the file until the key really changes.
  bool keyPending() const;

 private:
  struct Data {
    std::string User, KeyEnc, KeyPlain, WoW, Server = kDefaultServer;
    bool AutoUpload = false;
    std::int64_t AutoSince = 0;
    bool Tray = false, Autostart = false;
    std::map<std::string, std::string> Uploaded;
    bool NoAutoUpdate = false, NoAddonUpdate = false;
    std::optional<bool> LFG;
    bool NoDllGuard = false;
    std::string LastSelfUpdateVersion;
    std::int64_t LastSelfUpdateTime = 0;
    TidySetting Tidy;
  };
  void decode(const Json& j);
  std::string encodeLocked() const;
  void reopenKey() const;

  // The settings lock: every field, Uploaded and the whole of save(). The log
  // lock may be taken while it is held, never the reverse.
  mutable std::mutex mu_;
  Data d_;
  // The key state, under mu_. Mutable: opening a kept sealed key on a read
  // only fills in what the file already held.
  mutable std::string key_;        // the key in clear
  mutable std::string sealedFor_;  // the clear key that d_.KeyEnc seals; "" unknown
  mutable bool pending_ = false;   // d_.KeyEnc kept, not opened yet
  // One attempt at a time to open a kept sealed key; taken before mu_.
  mutable std::mutex openMu_;
};

}  // namespace vd
