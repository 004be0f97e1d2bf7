#include "platform/linux/automation.h"

namespace vd {

bool webAutomationAllowed() { return false; }

}  // namespace vd
