// A stand-in for the runtime's EmbeddedBrowserWebView.dll: exports the entry
// point the loader calls, remembers what it was given and calls the
// completion handler back at once, with no environment.
#include <windows.h>

#include <string>

#include "platform/windows/webview2_abi.h"

namespace {
std::wstring seenFolder;
int seenOwnLoader = -1;
int seenKind = -1;
bool seenOptions = false;
}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL ownLoader, int runtimeKind, LPCWSTR userDataFolder, IUnknown* options,
    vd::win::wv2::EnvironmentDone* handler) {
  seenOwnLoader = ownLoader ? 1 : 0;
  seenKind = runtimeKind;
  seenOptions = options != nullptr;
  seenFolder = userDataFolder ? userDataFolder : L"";
  if (!handler) return E_POINTER;
  // The runtime holds its handler while it works.
  handler->AddRef();
  handler->Invoke(S_OK, nullptr);
  handler->Release();
  return S_OK;
}

// What the last call carried, for the test: "ownLoader|kind|folder|options"
// (options: "none" or "object").
extern "C" __declspec(dllexport) const wchar_t* fakeSeen() {
  static std::wstring out;
  out = std::to_wstring(seenOwnLoader) + L"|" + std::to_wstring(seenKind) + L"|" + seenFolder + L"|" +
        (seenOptions ? L"object" : L"none");
  return out.c_str();
}
