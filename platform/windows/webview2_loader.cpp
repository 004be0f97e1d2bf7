// WebView2 runtime discovery and environment creation.
// Implements: the EdgeUpdate ClientState look-up (four channels, HKLM then
// HKCU, 32-bit view, value "EBWebView"), the version floor, loading
// EmbeddedBrowserWebView.dll by absolute path and calling its
// CreateWebViewEnvironmentWithOptionsInternal with a completion object.
// Leaves out: fixed-version runtimes, the WEBVIEW2_* environment overrides
// and group policies that Microsoft's loader honours, environment options
// (none are passed: the runtime's defaults serve).
#include "platform/windows/webview2_loader.h"

#include <atomic>
#include <cwctype>
#include <memory>

namespace vd::win {

namespace {

constexpr const wchar_t* kClientState = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* kChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable (the WebView2 runtime)
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};
#if defined(__aarch64__)
constexpr const wchar_t* kArch = L"arm64";
#elif defined(__x86_64__)
constexpr const wchar_t* kArch = L"x64";
#else
constexpr const wchar_t* kArch = L"x86";
#endif

std::optional<std::wstring> readString(HKEY root, const std::wstring& path, const wchar_t* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, bytes = 0;
  std::optional<std::wstring> out;
  if (RegQueryValueExW(k, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ && bytes > 0 &&
      bytes < 65536) {
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) == ERROR_SUCCESS &&
        type == REG_SZ) {
      buf.resize(wcsnlen(buf.c_str(), buf.size()));
      out = std::move(buf);
    }
  }
  RegCloseKey(k);
  return out;
}

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool webView2VersionOK(std::wstring_view version) {
  int parts[4] = {};
  std::size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    if (i >= version.size() || !std::iswdigit(version[i])) return false;
    long v = 0;
    while (i < version.size() && std::iswdigit(version[i])) {
      v = v * 10 + (version[i] - L'0');
      if (v > 1000000) return false;
      ++i;
    }
    parts[n] = static_cast<int>(v);
    if (n < 3) {
      if (i >= version.size() || version[i] != L'.') return false;
      ++i;
    }
  }
  if (i != version.size()) return false;
  for (int n = 0; n < 4; ++n)
    if (parts[n] != kMinWebView2Version[n]) return parts[n] > kMinWebView2Version[n];
  return true;
}

std::optional<WebView2Runtime> findWebView2Runtime() {
  for (const wchar_t* channel : kChannels) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      auto folder = readString(root, std::wstring(kClientState) + channel, L"EBWebView");
      if (!folder || folder->empty()) continue;
      while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
      // The folder is named after the runtime's version.
      std::size_t cut = folder->find_last_of(L"\\/");
      if (cut == std::wstring::npos || !webView2VersionOK(std::wstring_view(*folder).substr(cut + 1))) continue;
      std::wstring dll = *folder + L"\\EBWebView\\" + kArch + L"\\EmbeddedBrowserWebView.dll";
      if (!isFile(dll)) continue;
      return WebView2Runtime{*folder, dll};
    }
  }
  return std::nullopt;
}

HRESULT createWebView2Environment(const WebView2Runtime& rt, const std::wstring& userDataFolder,
                                  std::function<void(HRESULT, wv2::Environment*)> done) {
  // `done` runs once: from the runtime, or here when the start fails.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto fire = [once, done = std::move(done)](HRESULT hr, wv2::Environment* env) {
    if (!once->exchange(true) && done) done(hr, env);
    return S_OK;
  };
  auto* handler =
      new wv2::Callback<wv2::EnvironmentDone, HRESULT, wv2::Environment*>(wv2::kIidEnvironmentDone, fire);
  auto finish = [handler, fire](HRESULT hr) {
    fire(hr, nullptr);
    handler->Release();
    return hr;
  };
  // By absolute path: the dll guard's strict search never looks next to the
  // program, and the runtime's own folder serves its dependencies.
  HMODULE lib = LoadLibraryExW(rt.dllPath.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return finish(HRESULT_FROM_WIN32(GetLastError()));
  auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return finish(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  // Null options are accepted and mean the runtime's defaults, which are what this program wants.
  HRESULT hr = create(TRUE, 0, userDataFolder.c_str(), nullptr, handler);
  if (FAILED(hr)) return finish(hr);
  handler->Release();
  return hr;
}

}  // namespace vd::win
