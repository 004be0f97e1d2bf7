#pragma once
// The balloon that tells the user about uploads done without them. The tray
// attaches the handler once its icon is shown; until then nothing is shown.
#include <functional>
#include <string>

namespace vd {

using Notifier = std::function<void(const std::string& title, const std::string& text)>;

// Installs the handler (an empty one detaches it); any thread.
void setNotifier(Notifier n);
// Shows a notification through the handler, or nothing without one.
void notify(const std::string& title, const std::string& text);

}  // namespace vd
