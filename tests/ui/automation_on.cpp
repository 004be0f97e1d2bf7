// Linked as an object file into the WebDriver test build only: it takes the
// place of the automation policy library, so that build lets a WebDriver drive
// its window.
#include "platform/linux/automation.h"

namespace vd {

bool webAutomationAllowed() { return true; }

}  // namespace vd
