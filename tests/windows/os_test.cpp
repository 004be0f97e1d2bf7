// The Windows services of core/os.h against the real system (under Wine in
// the cross build): DPAPI, the Run value, the named mutex and its wake
// across processes, the process snapshot, strict library loading with the
// dll guard's marker, and the interface language.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/os.h"
#include "core/start_steps.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_class.h"
#include "shell/autostart.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

using test::DataDir;
using test::slurp;
using test::spit;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(Dpapi, RoundTripAndADamagedTailIsRefused) {
  const std::string key = "k\xC3\xA9y-0123456789abcdef";
  auto sealed = os::sealForUser(key);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->find(key), std::string::npos) << "the key must not stand in the clear";
  auto opened = os::openForUser(*sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, key);

  // Through the settings' own base64 form too.
  auto b64 = protectKey(key);
  ASSERT_TRUE(b64);
  auto back = unprotectKey(*b64);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, key);

  // The tail carries the MAC; a flipped byte there never opens.
  std::string damaged = *sealed;
  damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 0x5A);
  EXPECT_FALSE(os::openForUser(damaged));
  EXPECT_FALSE(os::openForUser(sealed->substr(0, sealed->size() - 8)));
  EXPECT_FALSE(os::openForUser(""));
}

std::optional<std::wstring> readRunValue(std::wstring_view name, DWORD* type, DWORD* bytes) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::nullopt;
  std::wstring buf(1024, L'\0');
  *bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  LSTATUS st = RegQueryValueExW(k, std::wstring(name).c_str(), nullptr, type, reinterpret_cast<BYTE*>(buf.data()), bytes);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS) return std::nullopt;
  buf.resize(*bytes / sizeof(wchar_t));
  return buf;
}

TEST(RunKey, SwitchingOnWritesTheQuotedPathAndTrayThenOffRemovesIt) {
  // The key exists in every profile; make sure of it in a fresh prefix.
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegCloseKey(k);

  ASSERT_EQ(os::sessionEntryForm(), os::SessionEntryForm::commandLine);
  EXPECT_EQ(os::sessionEntryPlace(), "ValdrakeUploader");
  ASSERT_FALSE(setAutostart(true)) << "switching on failed";
  DWORD type = 0, bytes = 0;
  auto v = readRunValue(L"ValdrakeUploader", &type, &bytes);
  ASSERT_TRUE(v);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  auto exe = win::wide(os::exePath());
  ASSERT_TRUE(exe);
  const std::wstring want = L"\"" + *exe + L"\" --tray";
  // The data holds the closing zero, and the byte count counts it.
  EXPECT_EQ(bytes, (want.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(*v, want + L'\0');

  EXPECT_FALSE(setAutostart(false));
  EXPECT_FALSE(readRunValue(L"ValdrakeUploader", &type, &bytes));
  // A value that is not there counts as removed.
  EXPECT_FALSE(setAutostart(false));
}

std::wstring besideMe(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// Runs the probe; the process handle, or nullptr.
HANDLE startProbe(const std::wstring& args) {
  std::wstring exe = besideMe(L"instance_probe.exe");
  std::wstring cmd = win::quoteArg(exe) + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// The exit code, or -1 when the process had not ended within the limit.
int exitCode(HANDLE p, DWORD limitMs = 60000) {
  if (WaitForSingleObject(p, limitMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(p, &code);
  return static_cast<int>(code);
}

// Waits until the holding probe's window is there.
bool holderReady() {
  for (int i = 0; i < 600; ++i) {
    if (FindWindowW(win::kMainWindowClass, L"Valdrake Uploader")) return true;
    Sleep(100);
  }
  return false;
}

TEST(SingleInstance, ASecondCopyWakesTheFirstAndEnds) {
  HANDLE holder = startProbe(L"0 hold");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holderReady());
  HANDLE second = startProbe(L"0");
  ASSERT_TRUE(second);
  EXPECT_EQ(exitCode(second), 1) << "the second copy must be refused";
  EXPECT_EQ(exitCode(holder), 0) << "the first copy must have received WM_SHOWAPP";
  CloseHandle(second);
  CloseHandle(holder);
}

// A window of another program with the program's title, on top of the
// first copy's (as an Explorer window of a folder named like the program,
// opened to start it); it counts the wake messages it gets.
int decoyWakes = 0;
LRESULT CALLBACK decoyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP + 12) ++decoyWakes;
  return DefWindowProcW(w, msg, wp, lp);
}

TEST(SingleInstance, TheWakeGoesToTheProgramsWindowNotOneOfTheSameTitle) {
  HANDLE holder = startProbe(L"0 hold");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holderReady());
  WNDCLASSW wc{};
  wc.lpfnWndProc = decoyProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CabinetWClass";
  RegisterClassW(&wc);
  HWND decoy = CreateWindowExW(0, wc.lpszClassName, L"Valdrake Uploader", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(decoy);
  ASSERT_EQ(FindWindowW(nullptr, L"Valdrake Uploader"), decoy) << "the other window is the first of that title";
  decoyWakes = 0;
  HANDLE second = startProbe(L"0");
  ASSERT_TRUE(second);
  EXPECT_EQ(exitCode(second), 1);
  EXPECT_EQ(exitCode(holder, 20000), 0) << "the first copy's window must get the wake";
  MSG m;
  while (PeekMessageW(&m, decoy, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(decoyWakes, 0);
  DestroyWindow(decoy);
  if (WaitForSingleObject(holder, 0) == WAIT_TIMEOUT) TerminateProcess(holder, 9);
  CloseHandle(second);
  CloseHandle(holder);
}

TEST(SingleInstance, AnUpdatedStartWaitsForTheFirstCopyToEnd) {
  HANDLE holder = startProbe(L"0 hold");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holderReady());
  // A short wait runs out while the first copy holds on; it wakes nobody.
  HANDLE impatient = startProbe(L"700");
  ASSERT_TRUE(impatient);
  EXPECT_EQ(exitCode(impatient), 1);
  EXPECT_EQ(WaitForSingleObject(holder, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a waiting copy must not wake the first";

  HANDLE patient = startProbe(L"20000");
  ASSERT_TRUE(patient);
  // End the first copy the way a second plain start would.
  PostMessageW(FindWindowW(win::kMainWindowClass, L"Valdrake Uploader"), WM_APP + 12, 0, 0);
  EXPECT_EQ(exitCode(holder), 0);
  EXPECT_EQ(exitCode(patient), 0) << "the waiting copy takes over once the mutex is free";
  CloseHandle(impatient);
  CloseHandle(patient);
  CloseHandle(holder);
}

TEST(Processes, TheSnapshotListsThisProgramByItsFileName) {
  auto names = os::processNames();
  ASSERT_TRUE(names);
  std::string exe = os::exePath();
  std::string base = exe.substr(exe.find_last_of("\\/") + 1);
  bool found = false;
  for (const auto& n : *names) {
    EXPECT_EQ(n.find_first_of("\\/"), std::string::npos) << n << ": a name, not a path";
    if (_stricmp(n.c_str(), base.c_str()) == 0) found = true;
  }
  EXPECT_TRUE(found) << base;
}

TEST(DllGuard, MarkerStates) {
  ASSERT_TRUE(os::strictLoadingAvailable());
  DataDir dd;
  const std::string mark = dd.file("dllguard.pending");
  {
    // First start: strict loading on, the marker written.
    auto cfg = Config::loadCfg();
    EXPECT_TRUE(dllGuard(*cfg));
    EXPECT_TRUE(std::filesystem::exists(mark));
    // The page came up: the marker goes.
    dllGuardOK();
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  {
    // A start that died before the page: the next one turns strict loading off for good.
    auto cfg = Config::loadCfg();
    EXPECT_TRUE(dllGuard(*cfg));
    ASSERT_TRUE(std::filesystem::exists(mark));
    auto next = Config::loadCfg();
    EXPECT_FALSE(dllGuard(*next));
    EXPECT_TRUE(next->NoDllGuard());
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_NE(slurp(dd.file("config.json")).find("\"noDllGuard\": true"), std::string::npos);
  }
  {
    // With noDllGuard nothing is switched on and no marker is ever written.
    auto cfg = Config::loadCfg();
    EXPECT_TRUE(cfg->NoDllGuard());
    EXPECT_FALSE(dllGuard(*cfg));
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  // Under strict loading a system library still loads by name.
  EXPECT_NE(LoadLibraryW(L"version.dll"), nullptr);
}

TEST(Language, FollowsTheLocaleWineStartsWith) {
  const char* expect = std::getenv("VD_EXPECT_HU");
  bool hu = expect && std::string(expect) == "1";
  EXPECT_EQ(os::uiLanguageHungarian(), hu) << "LANG=" << (std::getenv("LANG") ? std::getenv("LANG") : "");
}

TEST(Paths, ProgramAndDataFolders) {
  std::string exe = os::exePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.substr(1, 2), ":\\") << exe;
  EXPECT_FALSE(os::userConfigDir().empty());
  EXPECT_FALSE(os::homeDir().empty());
}

}  // namespace
}  // namespace vd
