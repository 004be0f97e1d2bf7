#include "core/app.h"

#include <atomic>

namespace vd {

namespace {
std::atomic<bool> hungarian{false};
}

void setInterfaceHungarian(bool hu) { hungarian.store(hu); }
bool interfaceHungarian() { return hungarian.load(); }

bool App::runJob(const std::string& name) {
  auto it = jobs_.find(name);
  if (it == jobs_.end()) return false;
  it->second(*this);
  return true;
}

}  // namespace vd
