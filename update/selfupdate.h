#pragma once
// The self-update: the program file replaced by a newer signed build and
// started again, and what a swap cut off halfway leaves behind put right.
// The update pass that calls it is update/update_pass.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/error.h"
#include "update/manifest.h"

namespace vd {

// The update marker of the earlier 2.x line of uploaders; kept in the file
// beside the user agent.
inline constexpr const char* kOldLineMarker = "ValdrakeUploader/9.0";

// Which release a build is, kept in its file as plain bytes: the prefix, the
// version, ";". The user-agent marker cannot tell this (every build also
// carries the old line's marker), so a downloaded build must carry a release
// mark newer than this build's before it may take the program's place. The
// signature covers the file, so the mark cannot be changed either.
inline constexpr std::string_view kReleaseMarkPrefix = "ValdrakeUploader-release:";
extern const char kReleaseMark[];  // this build's, "ValdrakeUploader-release:1.0;"
// The release a program file says it is; "" when it has no release mark or
// its marks disagree.
std::string releaseOf(std::string_view file);

// The config.json key that remembers the last self-update: {"version": the
// manifest's version, "time": Unix seconds}. Within a day the update pass
// does not update to that version again, across restarts.
inline constexpr const char* kLastSelfUpdateKey = "lastSelfUpdate";
inline constexpr std::int64_t kSelfUpdateRepeatSeconds = 86400;

// An installed copy (cmake --install, the .deb) carries this file at
// <prefix>/share/valdrake-uploader/, beside its bin/ folder: its program file
// belongs to the package manager, which alone replaces it. Without
// "portable.txt" beside it, such a copy never replaces itself; the update
// pass only tells that a newer version is available.
inline constexpr const char* kInstalledMark = "share/valdrake-uploader/installed";
// Whether the program file `exe` is such an installed copy.
bool packageManaged(const std::string& exe);
// The running program's file. A test build may name another file instead,
// so that a test swaps a file of its own rather than the test program.
std::string programFile();

// At start: logs the version line, puts back a program file that a swap cut
// off halfway left missing, and deletes what a self-update left beside the
// program file (".old", ".new").
void cleanupUpdate();
// The same for the program file `exe`, without the log line: when exe is
// missing, the previous build (".old") or else the new one (".new") takes
// its name again; then the leftovers are deleted.
void tidyProgramFiles(const std::string& exe);
// Replaces the program file with the entry's signed build and restarts it
// with "--updated" (and "--tray"). On success the process ends here.
Error selfUpdate(App& app, const verItem& entry, bool tray);

}  // namespace vd
