// The program's answer to whether a WebDriver may take over the window's web
// view (automation.h).
// Implements: that answer, always no.
// Leaves out: the test build's yes, which tests/ui links in its place.
#include "platform/linux/automation.h"

namespace vd {

bool webAutomationAllowed() { return false; }

}  // namespace vd
