#pragma once
// Copies of the accounts' Valdrake.lua kept in the data folder before the
// program writes one: backups/<encoded account folder>/Valdrake.lua.<UTC time>.
// At most kBackupsPerAccount per account and kBackupsTotal bytes in all; the
// oldest go first, never the copy just made.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vd {

inline constexpr std::size_t kBackupsPerAccount = 10;
inline constexpr std::int64_t kBackupsTotal = std::int64_t{64} << 20;
inline constexpr std::string_view kBackupPrefix = "Valdrake.lua.";

// The folder holding the copies: "backups" in the data folder.
std::string backupRoot();

// An account folder name as a file name valid on every system: letters,
// digits, "-" and "_" stay, every other byte becomes %XX; a name the system
// reserves (CON, NUL, ...) gets its first letter encoded; a very long one is
// cut and ends in "~" and a hash of the whole name.
std::string encodeAccount(std::string_view account);
// The name back, as far as it can be read ("…" where it was cut).
std::string decodeAccount(std::string_view encoded);

// The copy's name for a time: Valdrake.lua.20261217T034409.123Z (UTC, sorts
// by time).
std::string backupName(std::chrono::system_clock::time_point t);
// Whether a name is one backupName makes.
bool isBackupName(std::string_view name);

// The account folder name of a SavedVariables file
// (<game>/WTF/Account/<account>/SavedVariables/Valdrake.lua).
std::string accountOfSV(const std::string& svPath);

// Keeps `bytes` (the file as it is before the write) as a new copy for the
// account that `svPath` belongs to, then drops the oldest copies beyond the
// limits. An error when the copy could not be made; the limits' removals
// failing only leave a copy too many.
Error keepBackup(const std::string& root, const std::string& svPath, std::string_view bytes,
                 std::chrono::system_clock::time_point now);

// The same, reading the file first; nothing there is nothing to keep.
Error backupSVFile(const std::string& root, const std::string& svPath, std::chrono::system_clock::time_point now);

struct SvBackup {
  std::string name;  // Valdrake.lua.<time>
  std::int64_t size = 0;
  std::int64_t time = 0;  // Unix seconds, from the name
};
struct SvBackupAccount {
  std::string folder;   // encoded, as in the backups folder
  std::string account;  // decoded, for showing
  std::vector<SvBackup> copies;  // newest first
};
// Every account's copies, accounts in folder-name order. Only regular files
// named like a copy count; links and anything else are left out.
std::vector<SvBackupAccount> listBackups(const std::string& root);

// Puts a copy back over the account's Valdrake.lua in the game folder `wow`:
// the current file is kept as a copy first, then replaced whole. `folder`
// and `name` must be one listBackups shows and the account folder must exist
// in the game folder. The caller refuses while the game runs.
Error restoreBackup(const std::string& root, const std::string& wow, const std::string& folder, const std::string& name,
                    std::chrono::system_clock::time_point now);

}  // namespace vd
