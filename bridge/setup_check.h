#pragma once
// "Check my setup": a list of checks of the game folder, the addon, the
// logs, the stats server, the key, the clock, the disks, the keyring, the
// tray and the autostart entry. They run side by side, each within a time
// limit, and change nothing.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"

namespace vd {

struct SetupCheck {
  std::string id;      // "wow", "addon", "sv", "advanced", "fresh", "server", "cert", "key", "clock", "space",
                       // "keyring", "tray", "autostart"
  bool ok = false;
  std::string detail;  // what was found (paths, versions, times), as it is
};

// The whole list stays below this, whatever the server does.
inline constexpr auto kSetupLimit = std::chrono::milliseconds(9000);
// Each request's own limit.
inline constexpr auto kSetupRequestLimit = std::chrono::seconds(7);

// Runs the checks and returns them in the list's order.
std::vector<SetupCheck> checkSetup(App& app);

// The desktop's tray host test, set by the start sequence where there is a
// tray; without it the tray is not checked.
void setTrayHostProbe(std::function<bool()> probe);

// What the report must not show.
struct RedactFacts {
  std::string home;     // the user's home folder
  std::string osUser;   // the system's user name
  std::string user;     // the name or e-mail signed in with
  std::string key;      // the upload key
};
// The text with the key, e-mail addresses, credentials in addresses
// ("scheme://user:pass@host"), the home folder (as "~") and the user names
// taken out.
std::string redactReport(std::string text, const RedactFacts& f);

// The plain-text report of the checks, redacted.
std::string setupReport(const std::vector<SetupCheck>& checks, const RedactFacts& f);

// The facts of this user and settings.
RedactFacts redactFacts(const Config& c);

// The time in an HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT"), in
// Unix seconds; nullopt when it does not read.
std::optional<std::int64_t> parseHttpDate(std::string_view s);

}  // namespace vd
