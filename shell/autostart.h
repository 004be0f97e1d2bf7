#pragma once
// Start with the desktop session: the per-user XDG autostart entry that
// starts the program hidden in the tray (--tray).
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

// setAutostart: on writes the entry whole (temporary file, rename), creating
// the autostart folder and its parents; off removes it, and an entry that is
// not there counts as removed.
Error setAutostart(bool on);

}  // namespace vd
