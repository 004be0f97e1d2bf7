#pragma once
// The back-off every background job waits out after a failure, per job key,
// and the reaction to a refused upload key.
#include <chrono>
#include <string>

#include "core/app.h"

namespace vd {

// Records one more failure of the job `key`: it may run again only after
// 60 s x 2^min(failures-1, 7), at most 2 hours. Counts are never reset.
void failed(App& app, const std::string& key);
// Whether the job `key` may run now (strictly after its next time).
bool retryOK(App& app, const std::string& key);
// The delay after the n-th failure.
std::chrono::seconds backoffDelay(long failures);

// The server refused `refused`, the key a request went out with: while it
// is still the stored key, forget it, save, tell the page.
void authLost(App& app, const std::string& refused);

}  // namespace vd
