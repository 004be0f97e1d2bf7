#pragma once
// Finding and starting the installed Microsoft Edge WebView2 runtime without
// Microsoft's loader library: the runtime's EdgeUpdate registration names
// its folder, and its EmbeddedBrowserWebView.dll makes the environment.
#include <functional>
#include <optional>
#include <string>

#include "platform/windows/webview2_abi.h"

namespace vd::win {

// The oldest runtime that offers everything this program calls.
inline constexpr int kMinWebView2Version[4] = {86, 0, 616, 0};

struct WebView2Runtime {
  std::wstring folder;   // the registered runtime folder (ends in its version)
  std::wstring dllPath;  // ...\EBWebView\<arch>\EmbeddedBrowserWebView.dll
};

// The first registered runtime that is recent enough and whose client
// library exists: channels stable, beta, dev, canary; for each, the machine's
// registration before the user's (32-bit registry view).
std::optional<WebView2Runtime> findWebView2Runtime();

// "120.0.2210.91" -> true when at least kMinWebView2Version; false for
// anything that is not four dot-separated decimal numbers.
bool webView2VersionOK(std::wstring_view version);

// Loads the runtime's library by its absolute path (only its own folder and
// the system folder serve its dependencies) and asks it for an environment
// whose profile lives in userDataFolder. `done` runs once with the result,
// also when the start fails at once; the result is then that failure.
HRESULT createWebView2Environment(const WebView2Runtime& rt, const std::wstring& userDataFolder,
                                  std::function<void(HRESULT, wv2::Environment*)> done);

}  // namespace vd::win
