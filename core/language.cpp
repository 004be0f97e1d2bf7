/*
 * One atomic flag holds the language, so any thread may read it.
 */
#include "core/language.h"

#include <atomic>

namespace vd {

namespace {
std::atomic<bool> hungarian{false};
}

void setInterfaceHungarian(bool hu) { hungarian.store(hu); }
bool interfaceHungarian() { return hungarian.load(); }

}  // namespace vd
