#pragma once
// What the core needs from the operating system, kept behind plain functions
// so that the core holds no system types. Each platform supplies one
// implementation (platform/<os>/).
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::os {

// The running program's file; "" when it cannot be determined.
std::string exePath();
// The per-user configuration folder; "" when it cannot be determined.
std::string userConfigDir();
// The user's home folder; "" when unknown.
std::string homeDir();
// An environment variable's value (UTF-8 on every system); "" when unset.
std::string envVar(const std::string& name);
// True when the user's interface language is Hungarian.
bool uiLanguageHungarian();
// The names of the running programs, or nullopt when the list cannot be read.
std::optional<std::vector<std::string>> processNames();
// Opens a link with the desktop's default handler; does not wait.
void openBrowser(const std::string& link);
// Starts the program file `exe` with `args`, detached; false when it failed.
bool startProgram(const std::string& exe, const std::vector<std::string>& args);

// Takes the per-user single-instance lock, retrying every 300 ms for up to
// `wait`. True when this process may run: it then holds the lock until it
// ends and calls onWake (on a thread of its own) whenever a later copy starts.
// With `wait` 0 a refused copy wakes the running one before returning false.
// On Windows the wake is the window message WM_SHOWAPP, which the window
// itself answers; onWake is not called there.
bool singleInstance(std::chrono::milliseconds wait, std::function<void()> onWake);

// Strict library loading: libraries loaded by name come from the system
// folder only. Available: the system offers the switch (false where there is
// none). Enable: switches it on for the rest of the run; true on success.
bool strictLoadingAvailable();
bool enableStrictLoading();

// The per-user Run value that starts a program with the user's session, on
// systems that keep one (Windows: HKEY_CURRENT_USER's Run key); hasRunKey is
// false elsewhere and the other two then fail. The key itself is never
// created. Removing a value that is not there succeeds.
bool hasRunKey();
std::expected<void, std::string> setRunValue(const std::string& name, const std::string& data);
std::expected<void, std::string> removeRunValue(const std::string& name);

// Seals bytes so that only this user on this machine can open them again.
// A failure whose text starts with "keyring: " means the user's keyring could
// not be used now (locked, slow, unreachable) and may work later; any other
// failure to open means the sealed bytes will never open here.
std::expected<std::string, std::string> sealForUser(std::string_view plain);
std::expected<std::string, std::string> openForUser(std::string_view sealed);

}  // namespace vd::os
