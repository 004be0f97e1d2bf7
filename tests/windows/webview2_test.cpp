// The WebView2 loader against a registration in the registry and a stand-in
// runtime library (fake_webview.dll) that answers with an environment.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows/webview2_loader.h"
#include "platform/windows/wide.h"
#include "tests/support/tempdir.h"

namespace vd::win {
namespace {

// Each channel's registration sits under kState plus the channel key in HKEY_CURRENT_USER; both
// tests delete these keys at start and end, so an earlier run leaves nothing behind.
constexpr const wchar_t* kState = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// Writes the folder as the channel key's EBWebView string in the 32-bit registry view, the same
// view unregisterAll deletes from; a failed ASSERT_EQ here returns from this helper only, not from
// the test.
void registerRuntime(const wchar_t* channel, const std::wstring& folder) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kState) + channel).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null: a 10-character folder is written as (10 + 1) * 2
  // = 22 bytes.
  RegSetValueExW(k, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

// Results are ignored, so deleting keys that were never created is harmless and this can run
// before any registration.
void unregisterAll() {
  for (const wchar_t* ch : {kStable, kBeta})
    RegDeleteKeyExW(HKEY_CURRENT_USER, (std::wstring(kState) + ch).c_str(), KEY_WOW64_32KEY, 0);
}

std::wstring besideMe(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so only the name is
  // returned.
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// A runtime folder named `version` holding the stand-in library.
std::wstring makeRuntime(const test::TempDir& dir, const std::string& version) {
  // Lays out version/EBWebView/x64/EmbeddedBrowserWebView.dll, the path the loader's dllPath is
  // expected to match.
  auto base = wide(dir.path());
  std::filesystem::path folder = std::filesystem::path(*base) / *wide(version);
  std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
  std::filesystem::copy_file(besideMe(L"fake_webview.dll"), folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
  return folder.wstring();
}

TEST(WebView2Loader, VersionFloor) {
  struct Case {
    const wchar_t* v;
    bool ok;
  };
  const Case cases[] = {
      {L"86.0.616.0", true},   {L"86.0.616.1", true}, {L"120.0.2210.91", true}, {L"86.0.615.99", false},
      {L"85.9.999.999", false}, {L"86.0.616", false},  {L"86.0.616.0.1", false}, {L"a.b.c.d", false},
      {L"", false},             {L"86..616.0", false}, {L"99999999.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(webView2VersionOK(c.v), c.ok) << narrow(c.v);
}

TEST(WebView2Loader, FindsTheRegisteredRuntimeAndCallsItsEntryPoint) {
  unregisterAll();
  EXPECT_FALSE(findWebView2Runtime()) << "a fresh prefix has no runtime";

  test::TempDir dir;
  // Stable is registered but too old; beta is recent enough.
  std::wstring old = makeRuntime(dir, "80.0.1.0");
  std::wstring good = makeRuntime(dir, "120.0.2210.91");
  registerRuntime(kStable, old);
  registerRuntime(kBeta, good + L"\\");
  auto rt = findWebView2Runtime();
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->folder, good);
  EXPECT_EQ(rt->dllPath, good + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");

  std::wstring profile = *wide(dir.path()) + L"\\webview";
  int calls = 0;
  HRESULT seen = E_FAIL;
  bool gotEnv = false;
  HRESULT hr = createWebView2Environment(*rt, profile, [&](HRESULT r, wv2::Environment* env) {
    ++calls;
    seen = r;
    gotEnv = env != nullptr;
  });
  // S_OK comes back at once, but the callback runs only when this thread's queued messages are
  // dispatched.
  EXPECT_EQ(hr, S_OK);
  // The answer comes through this thread's messages, as the runtime's does.
  MSG m;
  // Up to 100 passes, each draining the whole queue, stopping as soon as the callback has run.
  for (int i = 0; i < 100 && calls == 0; ++i)
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, S_OK);
  EXPECT_TRUE(gotEnv);
  // Looking the module up by its full path shows the loader loaded that exact file.
  HMODULE fake = GetModuleHandleW(rt->dllPath.c_str());
  ASSERT_TRUE(fake) << "the library is loaded by its absolute path";
  using SeenFn = const wchar_t* (*)();
  auto seenFn = reinterpret_cast<SeenFn>(reinterpret_cast<void*>(GetProcAddress(fake, "fakeSeen")));
  ASSERT_TRUE(seenFn);
  // Our own loader, the installed runtime, the profile folder, no options.
  EXPECT_EQ(std::wstring(seenFn()), L"1|0|" + profile + L"|none");
  // The stand-in stays loaded (its queue window lives until the process ends).
  unregisterAll();
}

TEST(WebView2Loader, AMissingLibraryFailsAndStillAnswersOnce) {
  unregisterAll();
  test::TempDir dir;
  std::wstring folder = makeRuntime(dir, "120.0.1.1");
  std::filesystem::remove(std::filesystem::path(folder) / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
  registerRuntime(kStable, folder);
  EXPECT_FALSE(findWebView2Runtime()) << "a registration without its library does not count";
  unregisterAll();

  // Built by hand because the lookup returns nothing for this folder.
  WebView2Runtime gone{folder, folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"};
  int calls = 0;
  HRESULT hr = createWebView2Environment(gone, folder, [&](HRESULT r, wv2::Environment*) {
    ++calls;
    EXPECT_TRUE(FAILED(r));
  });
  EXPECT_TRUE(FAILED(hr));
  // No messages are pumped, so the failing answer must arrive during the call itself, exactly
  // once.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vd::win
