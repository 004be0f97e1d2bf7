#pragma once
// The upload runner: one run at a time sends the chosen combat logs one after
// another, tells the page how each goes and records what the server now holds.
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace vd {

struct UploadRun {
  int done = 0;          // logs sent and accepted in this run
  bool started = false;  // false: another run was going on, nothing was done
};

// Uploads the logs `names` (listed names, as the list gives them) from the
// game folder's Logs folder, in order; a name that names no listed log gets
// an error event. Stops early only when the key is refused.
UploadRun uploadNames(App& app, const std::vector<std::string>& names);

}  // namespace vd
