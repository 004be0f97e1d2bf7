#pragma once
// Start with the user's session, hidden in the tray (--tray): the Run value
// "ValdrakeUploader" where the system has a Run key (Windows), else the
// per-user XDG autostart entry.
#include <string>
#include <string_view>

#include "core/error.h"

namespace vd {

// The entry's file: $XDG_CONFIG_HOME/autostart/valdrake-uploader.desktop
// (XDG_CONFIG_HOME defaulting to ~/.config); "" when neither is known.
std::string autostartPath();

// The entry's text for the program file `exe`: Exec holds the path quoted by
// the Desktop Entry rules, then " --tray". An error for a path that no entry
// can hold (not UTF-8, or holding control characters).
Result<std::string> autostartEntry(std::string_view exe);

// The Run value's name and data for the program file `exe`: the path in
// quotation marks, then " --tray".
inline constexpr const char* kRunValueName = "ValdrakeUploader";
std::string runValueData(std::string_view exe);

// setAutostart: with a Run key, on writes the value (the key itself is never
// created) and off removes it. Otherwise on writes the entry whole (temporary file, rename), creating
// the autostart folder and its parents; off removes it, and an entry that is
// not there counts as removed.
Error setAutostart(bool on);

}  // namespace vd
