#pragma once
// What the core needs from the operating system, kept behind plain functions
// so that the core holds no system types. Each platform supplies one
// implementation (platform/<os>/).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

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

// Start with the user's session: the one per-user entry the system runs at
// sign-in. Windows keeps it as the value "ValdrakeUploader" in
// HKEY_CURRENT_USER's Run key (the key itself is never created), other
// systems as the XDG autostart entry valdrake-uploader.desktop. What the
// entry holds is the caller's to build, in the form this system keeps.
enum class SessionEntryForm {
  commandLine,   // the quoted program file and its arguments
  desktopEntry,  // a Desktop Entry file's whole text
};
SessionEntryForm sessionEntryForm();
// Where the entry is kept, as a person would look for it: the Run value's
// name, or the entry file's path ("" when the folder is unknown).
std::string sessionEntryPlace();
// With `entry`, writes it whole (a file through replaceFile, its folder
// created); without, removes it, and an entry that is not there counts as
// removed. The system's own failure comes back as its text.
Error setStartWithSession(const std::optional<std::string>& entry);

// A hint for a large buffer of the caller's about to be filled: back its
// pages with large pages where the system offers them, so filling it takes a
// fault per large page instead of one per small page. A buffer under 4 MiB,
// or a system without them, is left as it is.
void adviseLargeFill(void* p, std::size_t n);
// Seals bytes so that only this user on this machine can open them again.
// A failure that is(errs::keyringUnavailable) means the user's keyring could
// not be used now (locked, slow, unreachable) and may work later; any other
// failure to open means the sealed bytes will never open here.
Result<std::string> sealForUser(std::string_view plain);
Result<std::string> openForUser(std::string_view sealed);

}  // namespace vd::os
