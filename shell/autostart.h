#pragma once
// Start with the user's session, hidden in the tray (--tray): what the
// session's entry holds and when it is written or removed. The system keeps
// the entry (os::setStartWithSession: the Run value on Windows, the XDG
// autostart entry elsewhere).
#include <string>
#include <string_view>

#include "core/error.h"

namespace vd {

// The entry's text for the program file `exe`: Exec holds the path quoted by
// the Desktop Entry rules, then " --tray". An error for a path that no entry
// can hold (not UTF-8, or holding control characters).
Result<std::string> autostartEntry(std::string_view exe);

// The Run value's data for the program file `exe`: the path in quotation
// marks, then " --tray".
std::string runValueData(std::string_view exe);

// The entry for the program file `exe` in the form the system keeps
// (os::sessionEntryForm): one of the two above.
Result<std::string> sessionEntry(std::string_view exe);

// setAutostart: on writes the entry for the running program whole, off
// removes it; an entry that is not there counts as removed.
Error setAutostart(bool on);

}  // namespace vd
