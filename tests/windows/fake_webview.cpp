// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, laid out
// from the independent slot table (webview2_slots.h), not from the program's
// declarations: each object is a plain table of function pointers. Every
// slot the program may call does its part and records its number; every
// other slot in the table records that it was called and fails. Objects
// count their references, and the whole count is there to ask for.
//
// The environment hands out a controller, the controller a view; the view
// records the settings put, the scripts added, the pages navigated to and
// every script run, and raises its events when the test asks (fakeRaise).
// Creation completes through the calling thread's message queue, as the
// runtime's does.
//
// Exports for the tests:
//   fakeRaise(event, arg)  "message" (a string message), "json" (a message
//                          that is not a string), "navigate" (a navigation
//                          the page starts), "newwindow", "processfailed"
//                          (arg: the kind's number); answers 1 when the
//                          program cancelled or handled it, 0 when not, -1
//                          when nobody listens
//   fakeControl(cmd)       "fail-env N", "fail-controller N": the next N
//                          creations fail; "clear": forget the records;
//                          "runtime N": views made from now have the
//                          interfaces up to ICoreWebView2_N (3: sleep
//                          without the memory target; 1: neither; 19 at
//                          first); "keep TEXT": what window.__keep() gives;
//                          "decline-suspend N": the next N TrySuspend
//                          complete without sleeping
//
// A view asleep (TrySuspend completed) takes no script: one would wake it.
// TrySuspend on a view its controller shows fails, as the runtime's does.
//   fakeRecords()          the record, one line per call
//   fakeFailures()         calls that must not happen, one per line
//   fakeLive()             objects of the fake still referenced
//   fakeHandlers()         the program's handlers the fake still holds
//   fakeSeen()             the entry point's arguments, "ownLoader|kind|folder|options"
//
// For a whole program, which cannot call these: with VD_FAKE_WEBVIEW_RECORD
// set to a file, the record goes there line by line (UTF-8), ending in "all
// released" once the last object is gone, and the view runs a session of its
// own: once the page is loaded it sends [1,"init",[]]; once the answer's
// script comes it tries a navigation away and a new window, lets the page's
// process fail, and closes the window. VD_FAKE_WEBVIEW_FAIL=N fails the
// first N controller creations.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/webview2_slots.h"

extern "C" __declspec(dllexport) int fakeRaise(const wchar_t* event, const wchar_t* arg);

namespace {

namespace s = wv2slot;

// ---- what the tests read --------------------------------------------------

std::vector<std::wstring> records;
std::vector<std::wstring> failures;
int live = 0;
int handlersHeld = 0;
int failEnv = 0, failController = 0;
int runtimeLevel = 19;
int declineSuspend = 0;
std::wstring keepAnswer = LR"({"busy":false,"sel":[],"unsel":[]})";

std::wstring seenFolder;
int seenOwnLoader = -1, seenKind = -1;
bool seenOptions = false;

std::wstring recordFile;  // the whole-program session's record, when set
bool sessionStarted = false, sessionAnswered = false;
HWND sessionParent = nullptr;

void record(std::wstring line) {
  if (!recordFile.empty()) {
    std::wstring l = line + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, l.c_str(), static_cast<int>(l.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, l.c_str(), static_cast<int>(l.size()), bytes.data(), n, nullptr, nullptr);
    HANDLE f = CreateFileW(recordFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD done = 0;
      WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
      CloseHandle(f);
    }
  }
  records.push_back(std::move(line));
}

void fail(std::wstring what) {
  std::fwprintf(stderr, L"fake WebView2: %ls\n", what.c_str());
  record(L"FAIL " + what);
  failures.push_back(std::move(what));
}

// A text as one record line: line breaks written as \n and \r.
std::wstring text(LPCWSTR s) {
  if (!s) return L"(null)";
  std::wstring out;
  for (; *s; ++s) {
    if (*s == L'\n') out += L"\\n";
    else if (*s == L'\r') out += L"\\r";
    else out += *s;
  }
  return out;
}

// ---- objects ----------------------------------------------------------------

enum Kind { kEnvironment, kController, kWebView, kSettings, kNavArgs, kMsgArgs, kNewWindowArgs, kFailedArgs, kKinds };
constexpr const wchar_t* kKindNames[kKinds] = {L"Environment", L"Controller",    L"WebView",      L"Settings",
                                                L"NavigationArgs", L"MessageArgs", L"NewWindowArgs", L"FailedArgs"};
const GUID* const kKindIids[kKinds] = {&s::environment::iid,     &s::controller::iid,     &s::webview::iid,
                                       &s::settings::iid,        &s::navigation_args::iid, &s::message_args::iid,
                                       &s::new_window_args::iid, &s::process_failed_args::iid};
constexpr int kKindSizes[kKinds] = {s::environment::size,     s::controller::size,     s::webview::size,
                                    s::settings::size,        s::navigation_args::size, s::message_args::size,
                                    s::new_window_args::size, s::process_failed_args::size};

// Every object starts with its table, as a COM object does (so no C++
// virtual functions here: they would put their own table first).
struct Obj {
  void* const* vtbl;
  Kind kind;
  LONG refs = 1;
  Obj(void* const* t, Kind k) : vtbl(t), kind(k) { ++live; }
};
void destroy(Obj* o);

// The tables: slot -> function. Built once per kind.
std::vector<void*>& table(Kind k);

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

// A slot the program has no business calling.
template <int K, int I>
HRESULT STDMETHODCALLTYPE unusedSlot(Obj*) {
  fail(std::wstring(L"unused slot ") + std::to_wstring(I) + L" of " + kKindNames[K] + L" called");
  return E_NOTIMPL;
}

template <int K, std::size_t... I>
std::vector<void*> unusedTable(std::index_sequence<I...>) {
  return {fn(&unusedSlot<K, static_cast<int>(I)>)...};
}

// A program callback (Invoke at slot 3), called with two pointer arguments.
using Invoke2 = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*, void*);
HRESULT invoke(IUnknown* h, void* a, void* b) {
  auto fnp = reinterpret_cast<Invoke2>((*reinterpret_cast<void* const* const*>(h))[s::Invoke]);
  return fnp(h, a, b);
}
// A completion handler: Invoke(result, object).
using InvokeDone = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, void*);
HRESULT complete(IUnknown* h, HRESULT result, void* object) {
  auto fnp = reinterpret_cast<InvokeDone>((*reinterpret_cast<void* const* const*>(h))[s::Invoke]);
  return fnp(h, result, object);
}

// A completion handler with a BOOL: Invoke(result, flag).
using InvokeFlag = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, BOOL);
HRESULT completeFlag(IUnknown* h, HRESULT result, BOOL flag) {
  auto fnp = reinterpret_cast<InvokeFlag>((*reinterpret_cast<void* const* const*>(h))[s::Invoke]);
  return fnp(h, result, flag);
}

// The runtime asks a handler for the interface it expects; one that does not
// answer has the wrong IID.
bool handlerAnswers(IUnknown* h, const GUID& iid, const wchar_t* what) {
  if (!h) {
    fail(std::wstring(L"no handler for ") + what);
    return false;
  }
  void* out = nullptr;
  if (FAILED(h->QueryInterface(iid, &out)) || !out) {
    fail(std::wstring(L"the handler for ") + what + L" does not answer its IID");
    return false;
  }
  static_cast<IUnknown*>(out)->Release();
  return true;
}

int viewLevel(Obj* o);

HRESULT STDMETHODCALLTYPE objQueryInterface(Obj* o, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // A view answers for the later forms its runtime has: one table holds them all.
  bool later = o->kind == kWebView && ((IsEqualIID(iid, s::webview::iid3) && viewLevel(o) >= 3) ||
                                       (IsEqualIID(iid, s::webview::iid19) && viewLevel(o) >= 19));
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *kKindIids[o->kind]) || later) {
    *out = o;
    ++o->refs;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE objAddRef(Obj* o) { return static_cast<ULONG>(++o->refs); }
ULONG STDMETHODCALLTYPE objRelease(Obj* o) {
  LONG n = --o->refs;
  if (n < 0) fail(std::wstring(L"a ") + kKindNames[o->kind] + L" released once too often");
  if (n == 0) {
    --live;
    destroy(o);
    if (live == 0 && !recordFile.empty()) record(L"all released");
  }
  return static_cast<ULONG>(n < 0 ? 0 : n);
}

void addRef(Obj* o) { objAddRef(o); }
void release(Obj* o) {
  if (o) objRelease(o);
}

// ---- the calling thread's queue, for completions ----------------------------

std::deque<std::function<void()>> queued;
HWND queueWindow = nullptr;
constexpr UINT kQueued = WM_APP + 1;

LRESULT CALLBACK queueProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kQueued) {
    if (queued.empty()) return 0;
    auto task = std::move(queued.front());
    queued.pop_front();
    task();
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

void later(std::function<void()> task) {
  if (!queueWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = queueProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VdFakeWebView2Queue";
    RegisterClassW(&wc);
    queueWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                  nullptr);
  }
  queued.push_back(std::move(task));
  PostMessageW(queueWindow, kQueued, 0, 0);
}

// ---- settings ---------------------------------------------------------------

struct Settings : Obj {
  Settings() : Obj(table(kSettings).data(), kSettings) {}
};

template <int Slot>
HRESULT STDMETHODCALLTYPE settingPut(Obj*, BOOL v) {
  const wchar_t* name = Slot == s::settings::put_IsWebMessageEnabled             ? L"IsWebMessageEnabled"
                        : Slot == s::settings::put_IsStatusBarEnabled            ? L"IsStatusBarEnabled"
                        : Slot == s::settings::put_AreDevToolsEnabled            ? L"AreDevToolsEnabled"
                        : Slot == s::settings::put_AreDefaultContextMenusEnabled ? L"AreDefaultContextMenusEnabled"
                                                                                 : L"AreHostObjectsAllowed";
  record(L"Settings." + std::to_wstring(Slot) + L" " + name + L"=" + std::to_wstring(v ? 1 : 0));
  return S_OK;
}

// ---- event arguments ----------------------------------------------------------

struct NavArgs : Obj {
  BOOL cancel = FALSE;
  NavArgs() : Obj(table(kNavArgs).data(), kNavArgs) {}
};
HRESULT STDMETHODCALLTYPE navPutCancel(Obj* o, BOOL v) {
  record(L"NavigationArgs." + std::to_wstring(s::navigation_args::put_Cancel) + L" put_Cancel=" +
         std::to_wstring(v ? 1 : 0));
  static_cast<NavArgs*>(o)->cancel = v;
  return S_OK;
}

struct MsgArgs : Obj {
  std::wstring message;
  bool isString = true;
  MsgArgs() : Obj(table(kMsgArgs).data(), kMsgArgs) {}
};
HRESULT STDMETHODCALLTYPE msgTryGetString(Obj* o, LPWSTR* out) {
  record(L"MessageArgs." + std::to_wstring(s::message_args::TryGetWebMessageAsString) + L" TryGetWebMessageAsString");
  auto* a = static_cast<MsgArgs*>(o);
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!a->isString) return E_INVALIDARG;
  std::size_t bytes = (a->message.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, a->message.c_str(), bytes);
  return S_OK;
}

struct NewWindowArgs : Obj {
  BOOL handled = FALSE;
  NewWindowArgs() : Obj(table(kNewWindowArgs).data(), kNewWindowArgs) {}
};
HRESULT STDMETHODCALLTYPE newWindowPutHandled(Obj* o, BOOL v) {
  record(L"NewWindowArgs." + std::to_wstring(s::new_window_args::put_Handled) + L" put_Handled=" +
         std::to_wstring(v ? 1 : 0));
  static_cast<NewWindowArgs*>(o)->handled = v;
  return S_OK;
}

struct FailedArgs : Obj {
  int failKind = 0;
  FailedArgs() : Obj(table(kFailedArgs).data(), kFailedArgs) {}
};
HRESULT STDMETHODCALLTYPE failedGetKind(Obj* o, int* out) {
  record(L"FailedArgs." + std::to_wstring(s::process_failed_args::get_ProcessFailedKind) + L" get_ProcessFailedKind");
  if (!out) return E_POINTER;
  *out = static_cast<FailedArgs*>(o)->failKind;
  return S_OK;
}

// ---- the view ---------------------------------------------------------------

enum Event { kNavigation, kFailed, kMessage, kNewWindow, kEvents };
const GUID* const kEventIids[kEvents] = {&s::iidNavigationStarting, &s::iidProcessFailed, &s::iidWebMessageReceived,
                                         &s::iidNewWindowRequested};
constexpr const wchar_t* kEventNames[kEvents] = {L"NavigationStarting", L"ProcessFailed", L"WebMessageReceived",
                                                 L"NewWindowRequested"};

struct WebView : Obj {
  std::vector<IUnknown*> handlers[kEvents];
  bool closed = false;
  bool visible = false;  // as its controller was last told
  bool asleep = false;
  int level = runtimeLevel;
  WebView() : Obj(table(kWebView).data(), kWebView) {}
  ~WebView() { dropHandlers(); }
  void dropHandlers() {
    for (auto& list : handlers) {
      for (IUnknown* h : list) {
        h->Release();
        --handlersHeld;
      }
      list.clear();
    }
  }
};
WebView* currentView = nullptr;  // the newest live view, which events go to

int viewLevel(Obj* o) { return static_cast<WebView*>(o)->level; }

template <int Slot, Event E>
HRESULT STDMETHODCALLTYPE viewAddHandler(Obj* o, IUnknown* h, std::int64_t* token) {
  record(L"WebView." + std::to_wstring(Slot) + L" add_" + kEventNames[E]);
  if (!handlerAnswers(h, *kEventIids[E], kEventNames[E])) return E_NOINTERFACE;
  auto* v = static_cast<WebView*>(o);
  h->AddRef();
  ++handlersHeld;
  v->handlers[E].push_back(h);
  if (token) *token = static_cast<std::int64_t>(v->handlers[E].size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE viewGetSettings(Obj*, Obj** out) {
  record(L"WebView." + std::to_wstring(s::webview::get_Settings) + L" get_Settings");
  if (!out) return E_POINTER;
  *out = new Settings();
  return S_OK;
}

// Raises NavigationStarting on `v`; true when cancelled. Without a handler
// nothing stops it.
bool raiseNavigation(WebView* v, const std::wstring& uri) {
  bool cancelled = false;
  for (IUnknown* h : std::vector<IUnknown*>(v->handlers[kNavigation])) {
    auto* a = new NavArgs();
    invoke(h, v, a);
    cancelled = cancelled || a->cancel;
    release(a);
  }
  record(L"navigation " + uri + (cancelled ? L" refused" : L" allowed"));
  return cancelled;
}

HRESULT STDMETHODCALLTYPE viewNavigateToString(Obj* o, LPCWSTR html) {
  record(L"WebView." + std::to_wstring(s::webview::NavigateToString) + L" NavigateToString " + text(html));
  auto* v = static_cast<WebView*>(o);
  if (v->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  addRef(v);
  later([v] {
    if (!v->closed && !raiseNavigation(v, L"data:text/html;charset=utf-8,<page>") && !recordFile.empty() &&
        !sessionStarted) {
      sessionStarted = true;
      later([] { fakeRaise(L"message", L"[1,\"init\",[]]"); });
    }
    release(v);
  });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE viewAddScript(Obj*, LPCWSTR script, IUnknown* handler) {
  record(L"WebView." + std::to_wstring(s::webview::AddScriptToExecuteOnDocumentCreated) +
         L" AddScriptToExecuteOnDocumentCreated " + text(script));
  if (handler) fail(L"a completion handler for the added script was not expected");
  return S_OK;
}

// The page's answer to a script, as JSON: what __keep gives, as a string.
std::wstring scriptValue(const std::wstring& script) {
  if (script.rfind(L"window.__keep", 0) != 0) return L"null";
  std::wstring out = L"\"";
  for (wchar_t c : keepAnswer) {
    if (c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

HRESULT STDMETHODCALLTYPE viewExecuteScript(Obj* o, LPCWSTR script, IUnknown* handler) {
  record(L"WebView." + std::to_wstring(s::webview::ExecuteScript) + L" ExecuteScript " + text(script));
  auto* v = static_cast<WebView*>(o);
  if (v->asleep) fail(L"a script ran in a sleeping view: " + text(script));
  if (handler) {
    if (!handlerAnswers(handler, s::iidExecuteScriptCompleted, L"a script's completion")) return E_NOINTERFACE;
    handler->AddRef();
    std::wstring value = scriptValue(text(script));
    later([handler, value] {
      complete(handler, S_OK, const_cast<wchar_t*>(value.c_str()));
      handler->Release();
    });
  }
  if (!recordFile.empty() && !sessionAnswered && text(script).rfind(L"window.__res(1,", 0) == 0) {
    sessionAnswered = true;
    later([] {
      fakeRaise(L"navigate", L"https://example.com/");
      fakeRaise(L"newwindow", L"https://example.com/");
      fakeRaise(L"processfailed", L"1");
      // After the page's way back, which is queued by now.
      later([] { PostMessageW(sessionParent, WM_CLOSE, 0, 0); });
    });
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE viewTrySuspend(Obj* o, IUnknown* handler) {
  record(L"WebView." + std::to_wstring(s::webview::TrySuspend) + L" TrySuspend");
  auto* v = static_cast<WebView*>(o);
  if (v->visible) {
    fail(L"TrySuspend on a visible view");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  if (!handlerAnswers(handler, s::iidTrySuspendCompleted, L"TrySuspend's completion")) return E_NOINTERFACE;
  handler->AddRef();
  addRef(v);
  bool decline = declineSuspend > 0;
  if (decline) --declineSuspend;
  later([v, handler, decline] {
    if (!decline && !v->closed) v->asleep = true;
    record(v->asleep ? L"asleep" : L"suspend declined");
    completeFlag(handler, S_OK, v->asleep ? TRUE : FALSE);
    handler->Release();
    release(v);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewResume(Obj* o) {
  record(L"WebView." + std::to_wstring(s::webview::Resume) + L" Resume");
  static_cast<WebView*>(o)->asleep = false;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewPutMemoryTarget(Obj*, int level) {
  record(L"WebView." + std::to_wstring(s::webview::put_MemoryUsageTargetLevel) + L" put_MemoryUsageTargetLevel=" +
         std::to_wstring(level));
  return S_OK;
}

// ---- the controller -----------------------------------------------------------

struct Controller : Obj {
  WebView* view = nullptr;
  Controller() : Obj(table(kController).data(), kController) {
    view = new WebView();
    currentView = view;
  }
  ~Controller() {
    if (currentView == view) currentView = nullptr;
    release(view);
  }
};

HRESULT STDMETHODCALLTYPE ctlPutIsVisible(Obj* o, BOOL v) {
  record(L"Controller." + std::to_wstring(s::controller::put_IsVisible) + L" put_IsVisible=" +
         std::to_wstring(v ? 1 : 0));
  auto* view = static_cast<Controller*>(o)->view;
  view->visible = v;
  // Shown, a sleeping view wakes by itself.
  if (v) view->asleep = false;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlPutBounds(Obj*, RECT r) {
  record(L"Controller." + std::to_wstring(s::controller::put_Bounds) + L" put_Bounds " + std::to_wstring(r.left) +
         L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," + std::to_wstring(r.bottom));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlMoveFocus(Obj*, int reason) {
  record(L"Controller." + std::to_wstring(s::controller::MoveFocus) + L" MoveFocus " + std::to_wstring(reason));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlClose(Obj* o) {
  record(L"Controller." + std::to_wstring(s::controller::Close) + L" Close");
  auto* c = static_cast<Controller*>(o);
  c->view->closed = true;
  c->view->dropHandlers();
  if (currentView == c->view) currentView = nullptr;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlGetView(Obj* o, Obj** out) {
  record(L"Controller." + std::to_wstring(s::controller::get_CoreWebView2) + L" get_CoreWebView2");
  if (!out) return E_POINTER;
  auto* c = static_cast<Controller*>(o);
  addRef(c->view);
  *out = c->view;
  return S_OK;
}

// ---- the environment ------------------------------------------------------------

// A failure the runtime reports when its browser process cannot start.
constexpr HRESULT kStartFailed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

struct Environment : Obj {
  Environment() : Obj(table(kEnvironment).data(), kEnvironment) {}
};

HRESULT STDMETHODCALLTYPE envCreateController(Obj* o, HWND parent, IUnknown* handler) {
  record(L"Environment." + std::to_wstring(s::environment::CreateCoreWebView2Controller) +
         L" CreateCoreWebView2Controller");
  if (!IsWindow(parent)) fail(L"the controller's parent is not a window");
  sessionParent = parent;
  if (!handlerAnswers(handler, s::iidControllerCompleted, L"the controller's completion")) return E_NOINTERFACE;
  handler->AddRef();
  addRef(o);
  bool failing = failController > 0;
  if (failing) --failController;
  later([o, handler, failing] {
    if (failing) {
      record(L"controller failed");
      complete(handler, kStartFailed, nullptr);
    } else {
      auto* c = new Controller();
      record(L"controller made");
      complete(handler, S_OK, c);
      release(c);
    }
    handler->Release();
    release(o);
  });
  return S_OK;
}

void destroy(Obj* o) {
  switch (o->kind) {
    case kEnvironment: delete static_cast<Environment*>(o); break;
    case kController: delete static_cast<Controller*>(o); break;
    case kWebView: delete static_cast<WebView*>(o); break;
    case kSettings: delete static_cast<Settings*>(o); break;
    case kNavArgs: delete static_cast<NavArgs*>(o); break;
    case kMsgArgs: delete static_cast<MsgArgs*>(o); break;
    case kNewWindowArgs: delete static_cast<NewWindowArgs*>(o); break;
    case kFailedArgs: delete static_cast<FailedArgs*>(o); break;
    case kKinds: break;
  }
}

// ---- the tables -------------------------------------------------------------------

std::vector<void*>& table(Kind k) {
  static std::vector<void*> tables[kKinds];
  std::vector<void*>& t = tables[k];
  if (!t.empty()) return t;
  switch (k) {
    case kEnvironment:
      t = unusedTable<kEnvironment>(std::make_index_sequence<s::environment::size>());
      t[s::environment::CreateCoreWebView2Controller] = fn(&envCreateController);
      break;
    case kController:
      t = unusedTable<kController>(std::make_index_sequence<s::controller::size>());
      t[s::controller::put_IsVisible] = fn(&ctlPutIsVisible);
      t[s::controller::put_Bounds] = fn(&ctlPutBounds);
      t[s::controller::MoveFocus] = fn(&ctlMoveFocus);
      t[s::controller::Close] = fn(&ctlClose);
      t[s::controller::get_CoreWebView2] = fn(&ctlGetView);
      break;
    case kWebView:
      t = unusedTable<kWebView>(std::make_index_sequence<s::webview::size>());
      t[s::webview::get_Settings] = fn(&viewGetSettings);
      t[s::webview::NavigateToString] = fn(&viewNavigateToString);
      t[s::webview::add_NavigationStarting] = fn(&viewAddHandler<s::webview::add_NavigationStarting, kNavigation>);
      t[s::webview::add_ProcessFailed] = fn(&viewAddHandler<s::webview::add_ProcessFailed, kFailed>);
      t[s::webview::AddScriptToExecuteOnDocumentCreated] = fn(&viewAddScript);
      t[s::webview::ExecuteScript] = fn(&viewExecuteScript);
      t[s::webview::add_WebMessageReceived] = fn(&viewAddHandler<s::webview::add_WebMessageReceived, kMessage>);
      t[s::webview::add_NewWindowRequested] = fn(&viewAddHandler<s::webview::add_NewWindowRequested, kNewWindow>);
      t[s::webview::TrySuspend] = fn(&viewTrySuspend);
      t[s::webview::Resume] = fn(&viewResume);
      t[s::webview::put_MemoryUsageTargetLevel] = fn(&viewPutMemoryTarget);
      break;
    case kSettings:
      t = unusedTable<kSettings>(std::make_index_sequence<s::settings::size>());
      t[s::settings::put_IsWebMessageEnabled] = fn(&settingPut<s::settings::put_IsWebMessageEnabled>);
      t[s::settings::put_IsStatusBarEnabled] = fn(&settingPut<s::settings::put_IsStatusBarEnabled>);
      t[s::settings::put_AreDevToolsEnabled] = fn(&settingPut<s::settings::put_AreDevToolsEnabled>);
      t[s::settings::put_AreDefaultContextMenusEnabled] =
          fn(&settingPut<s::settings::put_AreDefaultContextMenusEnabled>);
      t[s::settings::put_AreHostObjectsAllowed] = fn(&settingPut<s::settings::put_AreHostObjectsAllowed>);
      break;
    case kNavArgs:
      t = unusedTable<kNavArgs>(std::make_index_sequence<s::navigation_args::size>());
      t[s::navigation_args::put_Cancel] = fn(&navPutCancel);
      break;
    case kMsgArgs:
      t = unusedTable<kMsgArgs>(std::make_index_sequence<s::message_args::size>());
      t[s::message_args::TryGetWebMessageAsString] = fn(&msgTryGetString);
      break;
    case kNewWindowArgs:
      t = unusedTable<kNewWindowArgs>(std::make_index_sequence<s::new_window_args::size>());
      t[s::new_window_args::put_Handled] = fn(&newWindowPutHandled);
      break;
    case kFailedArgs:
      t = unusedTable<kFailedArgs>(std::make_index_sequence<s::process_failed_args::size>());
      t[s::process_failed_args::get_ProcessFailedKind] = fn(&failedGetKind);
      break;
    case kKinds:
      break;
  }
  t[0] = fn(&objQueryInterface);
  t[1] = fn(&objAddRef);
  t[2] = fn(&objRelease);
  if (static_cast<int>(t.size()) != kKindSizes[k]) fail(L"table size");
  return t;
}

std::wstring joined(const std::vector<std::wstring>& lines) {
  std::wstring out;
  for (const auto& l : lines) out += l + L"\n";
  return out;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL ownLoader, int runtimeKind, LPCWSTR userDataFolder, IUnknown* options, IUnknown* handler) {
  seenOwnLoader = ownLoader ? 1 : 0;
  seenKind = runtimeKind;
  seenOptions = options != nullptr;
  seenFolder = userDataFolder ? userDataFolder : L"";
  static bool configured = false;
  if (!configured) {
    configured = true;
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(L"VD_FAKE_WEBVIEW_RECORD", buf, 1024);
    if (n > 0 && n < 1024) recordFile.assign(buf, n);
    n = GetEnvironmentVariableW(L"VD_FAKE_WEBVIEW_FAIL", buf, 1024);
    if (n > 0 && n < 1024) failController = _wtoi(buf);
  }
  record(L"CreateWebViewEnvironmentWithOptionsInternal");
  if (!handlerAnswers(handler, s::iidEnvironmentCompleted, L"the environment's completion")) return E_POINTER;
  // The runtime holds its handler while it works.
  handler->AddRef();
  bool failing = failEnv > 0;
  if (failing) --failEnv;
  later([handler, failing] {
    if (failing) {
      record(L"environment failed");
      complete(handler, kStartFailed, nullptr);
    } else {
      auto* env = new Environment();
      record(L"environment made");
      complete(handler, S_OK, env);
      release(env);
    }
    handler->Release();
  });
  return S_OK;
}

extern "C" __declspec(dllexport) int fakeRaise(const wchar_t* event, const wchar_t* arg) {
  std::wstring ev = text(event), a = text(arg);
  WebView* v = currentView;
  if (!v) return -1;
  addRef(v);
  int answer = -1;
  if (ev == L"navigate") {
    if (!v->handlers[kNavigation].empty()) answer = raiseNavigation(v, a) ? 1 : 0;
  } else if (ev == L"message" || ev == L"json") {
    if (!v->handlers[kMessage].empty()) answer = 0;
    for (IUnknown* h : std::vector<IUnknown*>(v->handlers[kMessage])) {
      auto* m = new MsgArgs();
      m->message = a;
      m->isString = ev == L"message";
      invoke(h, v, m);
      release(m);
    }
  } else if (ev == L"newwindow") {
    bool handled = false;
    if (!v->handlers[kNewWindow].empty()) answer = 0;
    for (IUnknown* h : std::vector<IUnknown*>(v->handlers[kNewWindow])) {
      auto* n = new NewWindowArgs();
      invoke(h, v, n);
      handled = handled || n->handled;
      release(n);
    }
    if (answer == 0) {
      answer = handled ? 1 : 0;
      record(L"new window " + a + (handled ? L" refused" : L" opened"));
    }
  } else if (ev == L"processfailed") {
    int kind = _wtoi(a.c_str());
    record(L"process failed " + std::to_wstring(kind));
    // With the browser process gone the view is dead: nothing reaches it.
    if (kind == 0) {
      v->closed = true;
      currentView = nullptr;
    }
    if (!v->handlers[kFailed].empty()) answer = 0;
    for (IUnknown* h : std::vector<IUnknown*>(v->handlers[kFailed])) {
      auto* f = new FailedArgs();
      f->failKind = kind;
      invoke(h, v, f);
      release(f);
    }
  } else {
    fail(L"unknown event " + ev);
  }
  release(v);
  return answer;
}

extern "C" __declspec(dllexport) void fakeControl(const wchar_t* command) {
  std::wstring c = text(command);
  if (c.rfind(L"fail-env ", 0) == 0) {
    failEnv = _wtoi(c.c_str() + 9);
  } else if (c.rfind(L"fail-controller ", 0) == 0) {
    failController = _wtoi(c.c_str() + 16);
  } else if (c.rfind(L"runtime ", 0) == 0) {
    runtimeLevel = _wtoi(c.c_str() + 8);
  } else if (c.rfind(L"decline-suspend ", 0) == 0) {
    declineSuspend = _wtoi(c.c_str() + 16);
  } else if (c.rfind(L"keep ", 0) == 0) {
    keepAnswer = c.substr(5);
  } else if (c == L"clear") {
    records.clear();
    failures.clear();
  } else {
    fail(L"unknown command " + c);
  }
}

extern "C" __declspec(dllexport) const wchar_t* fakeRecords() {
  static std::wstring out;
  out = joined(records);
  return out.c_str();
}

extern "C" __declspec(dllexport) const wchar_t* fakeFailures() {
  static std::wstring out;
  out = joined(failures);
  return out.c_str();
}

extern "C" __declspec(dllexport) int fakeLive() { return live; }
extern "C" __declspec(dllexport) int fakeHandlers() { return handlersHeld; }

extern "C" __declspec(dllexport) const wchar_t* fakeSeen() {
  static std::wstring out;
  out = std::to_wstring(seenOwnLoader) + L"|" + std::to_wstring(seenKind) + L"|" + seenFolder + L"|" +
        (seenOptions ? L"object" : L"none");
  return out.c_str();
}
