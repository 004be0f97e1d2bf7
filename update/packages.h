#pragma once
// The Valdrake addon and its group-finder plugin: zip packages from the
// manifest, swapped whole into the game's AddOns folder.
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"
#include "update/manifest.h"

namespace vd {

inline constexpr std::string_view kAddonPkg = "Valdrake";
inline constexpr std::string_view kLfgPkg = "Valdrake_LFG";

// Bounds on what one package may unpack to: a single file, and all files
// together, so that a small download cannot fill the disk.
inline constexpr std::int64_t kMaxPkgFile = 20971520;       // 20 MiB
inline constexpr std::int64_t kMaxPkgTotal = 268435456;     // 256 MiB
// Entries of one package, folders and skipped ones included: a large addon
// with its bundled libraries has a few thousand, while a small package of
// empty entries could otherwise make tens of thousands of files.
inline constexpr std::int64_t kMaxPkgEntries = 10000;

// "<folder>/Interface/AddOns".
std::string addonsDir(const std::string& gameFolder);
// The installed version from the package's .toc: "" when it cannot be read,
// "?" when it has no version line.
std::string installedPkg(const std::string& gameFolder, std::string_view name);
// Downloads the package of `item` and puts it in place of the installed one.
Error installPkg(const Config& c, const std::optional<verItem>& item, std::string_view name);
// Unpacks the zip package `zip` (its download already checked) and puts its
// `name` folder in place of the installed one in the game folder's AddOns.
// Nothing is written outside a staging folder until the swap; on any failure
// the installed folder stays as it was.
Error placePkg(const std::string& gameFolder, std::string_view zip, std::string_view name, std::string_view version);
// Restores a package folder whose install stopped between its renames and
// removes stale staging folders; at start (installs do it themselves first).
void recoverPkgs(const std::string& gameFolder);
// Removes an installed package; no error when there is none.
Error removePkg(const Config& c, std::string_view name);
// The page's short code for an error of this subsystem, else the error's text.
std::string uiError(const Error& e);

}  // namespace vd
