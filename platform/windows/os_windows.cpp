// Windows forms of the operating-system services the core uses (core/os.h).
// Implements: the program's path, %AppData% and the profile folder, the
// interface language, the process list (a Toolhelp32 snapshot rather than a
// "tasklist" child every 20 s), opening links through rundll32, starting the
// program again, the named mutex with the WM_SHOWAPP wake, strict DLL
// loading, start with the session as the HKCU Run value, and the key sealed
// with DPAPI.
// Leaves out: the file system (disk_win32.cpp), the window and the tray.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "core/format.h"
#include "core/os.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_class.h"

namespace vd::os {

namespace {

// Mixed into every seal and open: bytes sealed by another program of this
// user do not open here. The same value both ways; it is not a secret.
constexpr char kEntropy[] = "Valdrake Uploader upload-key 2024";
static_assert(sizeof kEntropy - 1 == 33);

constexpr const wchar_t* kMutexName = L"Local\\ValdrakeUploader";
constexpr const wchar_t* kWindowTitle = L"Valdrake Uploader";
constexpr UINT kShowAppMessage = WM_APP + 12;
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValueName = "ValdrakeUploader";

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct KeyCloser {
  void operator()(HKEY k) const { RegCloseKey(k); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = win::narrow(p);
  CoTaskMemFree(p);
  return out;
}

std::string envOr(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? win::narrow(v) : "";
}

// Starts `cmdLine` (quoted arguments, program first) detached. The
// application name is given whenever it is known, so nothing is looked up
// through the search path but a bare system tool name.
bool spawn(const std::wstring* app, std::wstring cmdLine, DWORD flags, bool hidden) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app ? app->c_str() : nullptr, cmdLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The path of a tool in the system folder ("rundll32.exe"), so that a file
// of that name in the current folder is never started instead.
std::wstring systemTool(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  return std::wstring(dir, n) + L"\\" + name;
}

DATA_BLOB entropyBlob() {
  return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1),
                   reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

using SetDirsFn = BOOL(WINAPI*)(DWORD);

// SetDefaultDllDirectories from kernel32.dll of the system folder only.
SetDirsFn setDirsFn() {
  std::wstring path = systemTool(L"kernel32.dll");
  HMODULE k32 = LoadLibraryExW(path.c_str(), nullptr, 0);
  if (!k32) return nullptr;
  return reinterpret_cast<SetDirsFn>(reinterpret_cast<void*>(GetProcAddress(k32, "SetDefaultDllDirectories")));
}

Result<Key> openRunKey() {
  HKEY k = nullptr;
  LSTATUS st = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE | STANDARD_RIGHTS_WRITE, &k);
  if (st != ERROR_SUCCESS) return fail(win::errorText(static_cast<unsigned long>(st)));
  return Key(k);
}

}  // namespace

std::string exePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string userConfigDir() {
  std::string dir = knownFolder(FOLDERID_RoamingAppData);
  return dir.empty() ? envOr(L"APPDATA") : dir;
}

std::string homeDir() {
  std::string dir = knownFolder(FOLDERID_Profile);
  return dir.empty() ? envOr(L"USERPROFILE") : dir;
}

std::string envVar(const std::string& name) {
  // The wide environment: the narrow one holds the ANSI code page's form.
  std::optional<std::wstring> w = win::wide(name);
  return w ? envOr(w->c_str()) : "";
}

bool uiLanguageHungarian() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_HUNGARIAN; }

std::optional<std::vector<std::string>> processNames() {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap || snap.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  if (!Process32FirstW(snap.get(), &e)) return std::nullopt;
  std::vector<std::string> names;
  do {
    // The image name as "tasklist" shows it: the file name without a folder.
    names.push_back(win::narrow(e.szExeFile));
  } while (Process32NextW(snap.get(), &e));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return names;
}

void openBrowser(const std::string& link) {
  // rundll32 hands the rest of its command line to the handler as it stands:
  // the link must stay one token, so blanks, quotes and control characters
  // are percent-encoded (a valid link holds none of them).
  std::string safe;
  for (char ch : link) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F || ch == '"') {
      safe += '%';
      appendHex(safe, b, true);
    } else {
      safe += ch;
    }
  }
  auto w = win::wide(safe);
  if (!w) return;
  std::wstring tool = systemTool(L"rundll32.exe");
  spawn(&tool, win::quoteArg(tool) + L" url.dll,FileProtocolHandler " + *w, CREATE_NO_WINDOW, true);
}

bool startProgram(const std::string& exe, const std::vector<std::string>& args) {
  auto app = win::wide(exe);
  if (!app) return false;
  std::wstring cmd = win::quoteArg(*app);
  for (const auto& a : args) {
    auto w = win::wide(a);
    if (!w) return false;
    cmd += L' ';
    cmd += win::quoteArg(*w);
  }
  return spawn(&*app, std::move(cmd), 0, false);
}

bool singleInstance(std::chrono::milliseconds wait, std::function<void()> /*onWake*/) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE m = CreateMutexW(nullptr, FALSE, kMutexName);
    // Any failure but "already exists" counts as no other copy running.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;  // the handle stays open until the process ends
    if (m) CloseHandle(m);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (wait.count() != 0) return false;
  // Our own window by class and title: a window of another program with the
  // same title is not the first copy.
  if (HWND w = FindWindowW(win::kMainWindowClass, kWindowTitle)) {
    // The first copy may only come to the front when this one, which the
    // user just started and so may take the foreground, lets it.
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid) AllowSetForegroundWindow(pid);
    PostMessageW(w, kShowAppMessage, 0, 0);
  }
  return false;
}

// Large pages need a privilege a player's account does not hold.
void adviseLargeFill(void*, std::size_t) {}

bool strictLoadingAvailable() { return setDirsFn() != nullptr; }

bool enableStrictLoading() {
  SetDirsFn fn = setDirsFn();
  return fn && fn(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

SessionEntryForm sessionEntryForm() { return SessionEntryForm::commandLine; }

std::string sessionEntryPlace() { return kRunValueName; }

Error setStartWithSession(const std::optional<std::string>& entry) {
  const std::wstring name = *win::wide(kRunValueName);
  std::optional<std::wstring> data;
  if (entry && !(data = win::wide(*entry))) return Error::make("text holds a zero byte");
  auto key = openRunKey();
  if (!key) return key.error();
  if (!entry) {
    RegDeleteValueW(key->get(), name.c_str());  // a value that is not there is removed already
    return {};
  }
  // REG_SZ with its closing zero: twice the units, the zero included.
  auto bytes = static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t));
  LSTATUS st =
      RegSetValueExW(key->get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data->c_str()), bytes);
  if (st != ERROR_SUCCESS) return Error::make(win::errorText(static_cast<unsigned long>(st)));
  return {};
}

Result<std::string> sealForUser(std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(win::lastErrorText());
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

Result<std::string> openForUser(std::string_view sealed) {
  if (sealed.empty()) return fail("bad dpapi blob");
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(win::lastErrorText());
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace vd::os
