// The fuzz build has no data folder: log lines go nowhere.
#include "core/activity_log.h"

namespace vd {
void logLine(std::string_view) {}
}  // namespace vd
