#pragma once
// Completed item scans in the per-character SavedVariables files, uploaded
// once per state of each file.
#include <string>
#include <vector>

#include "core/app.h"

namespace vd {

// Per-character files holding a complete scan not yet handled in their
// present state; files without one are recorded as handled on the way.
std::vector<std::string> itemScans(Config& c);
// Uploads the whole file gzip-compressed; the number of items taken.
Result<long> uploadItems(const Config& c, const std::string& path);
// The automation loop's job.
void itemsTick(App& app);

}  // namespace vd
