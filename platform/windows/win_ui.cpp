// The Windows window: a Win32 top-level window (class, title, centred size,
// minimum size scaled with the monitor's DPI, icon 1, the page's background
// colour), its message loop, tasks handed to it by posted messages, and one
// WebView2 view filling it: goApi injected before the page's script, calls
// through WebMessageReceived into the one call parser, scripts through
// ExecuteScript, no navigation but the embedded page, no new windows, no
// context menu, no dev tools, no status bar. The view is told when the
// window is hidden or minimised; its creation is tried again before giving
// up, and a crashed page or browser process is put back. Resting hidden with
// nothing running, the view sleeps (TrySuspend, the low memory target) or,
// on a runtime without sleep, is let go; scripts meant for the page wait
// meanwhile. Also the folder picker and the error box.
// Leaves out: the tray (win_tray.cpp), external drops beyond refusing the
// navigation they start (the drop switch of newer runtimes is not asked
// for), zoom and accelerator keys (the view's defaults).
#include "platform/windows/win_ui.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/call.h"
#include "core/activity_log.h"
#include "core/json.h"
#include "core/page_channel.h"
#include "platform/page_rest.h"
#include "platform/windows/webview2_abi.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_class.h"

namespace vd::win {

namespace {

constexpr UINT kRunTask = WM_APP + 20;
// The browser process is gone: a new environment and view, outside the
// runtime's own callback.
constexpr UINT kRemakeView = WM_APP + 21;
// The window is shown again after its view was let go: a new one, outside
// the message that showed it.
constexpr UINT kReturnView = WM_APP + 22;
// The rest timer's id, and the time hidden before the view rests.
constexpr UINT_PTR kRestTimer = 1;
constexpr UINT kRestAfterMs = 30000;
// What the page keeps across a rest and whether an upload runs (page_rest.h).
constexpr const wchar_t* kKeepScript = L"window.__keep ? window.__keep() : ''";
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
constexpr const wchar_t* kPickerStart = L"C:\\Program Files (x86)";
// Tries at making the view, and the pause between two: a runtime still
// ending (the old copy's, right after a self-update) is gone by then.
constexpr int kCreateTries = 3;
constexpr DWORD kRetryPauseMs = 500;
// The page's background (--bg), shown until its first frame.
constexpr COLORREF kBackground = RGB(0xf4, 0xee, 0xe2);

// The page's only way in (core/page_channel.h): a string message to the view.
const std::wstring kBridgeScript = *wide(goApiScript("window.chrome.webview"));

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

std::string takeString(LPWSTR s) {
  std::string out = s ? narrow(s) : "";
  CoTaskMemFree(s);
  return out;
}

std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// The DPI of the monitor the window is on (per-monitor awareness), else 0.
int windowDpi(HWND w) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn fn = [] {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow"))) : nullptr;
  }();
  return fn ? static_cast<int>(fn(w)) : 0;
}

// Runs the window's messages until `done` holds or `ms` have passed (then
// false). A quit met on the way is posted again for the outer loop.
template <class Done>
bool pumpUntil(Done done, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  MSG m;
  while (!done()) {
    while (!done() && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return done();
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (done()) break;
    ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
  return true;
}

// What one asynchronous creation answered; shared with the runtime's
// callback, which may come after the caller stopped waiting.
struct Pending {
  bool finished = false;
  HRESULT result = E_FAIL;
  IUnknown* object = nullptr;  // with a reference of its own
  ~Pending() {
    if (object) object->Release();
  }
};

}  // namespace

struct WinUi::Impl {
  HWND hwnd = nullptr;
  // The minimum size as asked, for baseDpi; minWidth/minHeight at the
  // window's current DPI.
  int baseDpi = 96;
  int baseMinWidth = 0, baseMinHeight = 0;
  int minWidth = 0, minHeight = 0;
  WebView2Runtime runtime;
  std::wstring profile;
  wv2::Environment* env = nullptr;
  wv2::Controller* controller = nullptr;
  wv2::WebView* view = nullptr;
  std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall;
  bool bridge = false;               // bind ran: every new view gets the script
  std::optional<std::wstring> page;  // the page set by setHtml, to put back
  // The next navigation is the embedded page set by setHtml; every other one
  // is refused.
  bool pageExpected = false;
  int viewVisible = -1;  // what the view was last told (-1: nothing yet)
  unsigned viewGeneration = 0;  // counts the views made, for late answers

  // Resting hidden: after restAfterMs the page is asked whether it may rest;
  // then the view sleeps (suspending, suspended) or, without sleep in the
  // runtime, is let go (released; pageRest brings the page back).
  enum class Rest { live, suspending, suspended, released };
  Rest rest = Rest::live;
  PageRest pageRest;
  UINT restAfterMs = kRestAfterMs;
  bool restArmed = false;
  bool asking = false;
  bool wakeOnSuspended = false;  // shown while the view was going to sleep
  std::deque<std::string> held;  // scripts for the sleeping page, in order
  // Late answers of the runtime check this before touching the window.
  std::shared_ptr<int> life = std::make_shared<int>(0);

  std::mutex mu;
  std::deque<std::function<void()>> tasks;

  void fitView() const {
    if (!controller) return;
    RECT r{};
    GetClientRect(hwnd, &r);
    controller->put_Bounds(r);
  }

  // The view renders and runs its timers only while the window shows.
  void syncVisibility(bool force = false) {
    if (!controller || !hwnd) return;
    int v = IsWindowVisible(hwnd) && !IsIconic(hwnd) ? 1 : 0;
    if (v == viewVisible && !force) return;
    viewVisible = v;
    controller->put_IsVisible(v ? TRUE : FALSE);
  }

  void scaleMinimum(int dpi) {
    if (dpi <= 0) return;
    minWidth = MulDiv(baseMinWidth, dpi, baseDpi);
    minHeight = MulDiv(baseMinHeight, dpi, baseDpi);
  }

  // Runs one script in the page, if there is a view.
  void execute(const std::string& js) {
    if (!view) return;
    if (auto w = wide(js)) view->ExecuteScript(w->c_str(), nullptr);
  }

  void armRest() {
    if (restArmed || rest != Rest::live || pageRest.stage() != PageRest::Stage::live || !view || !hwnd) return;
    restArmed = SetTimer(hwnd, kRestTimer, restAfterMs, nullptr) != 0;
  }

  void stopRest() {
    if (restArmed && hwnd) KillTimer(hwnd, kRestTimer);
    restArmed = false;
  }

  // The page says whether an upload runs and what it keeps; asked again on
  // the next tick while it is busy or waits for an answer.
  void restTick() {
    if (asking || !view || pageRest.waiting() || rest != Rest::live) return;
    if (IsWindowVisible(hwnd)) {
      stopRest();
      return;
    }
    asking = true;
    std::weak_ptr<int> alive = life;
    unsigned gen = viewGeneration;
    auto* done = new wv2::Callback<wv2::ScriptDone, HRESULT, LPCWSTR>(
        wv2::kIidScriptDone, [this, alive, gen](HRESULT hr, LPCWSTR json) {
          if (alive.expired()) return S_OK;
          asking = false;
          if (FAILED(hr) || gen != viewGeneration || !restArmed || !hwnd || IsWindowVisible(hwnd)) return S_OK;
          // The value comes as JSON: a string holding the page's JSON text.
          std::string kept;
          if (auto v = jsonParse(json ? narrow(json) : ""); v && v->is_string()) kept = v->get<std::string>();
          auto j = jsonParse(kept);
          if (j && j->is_object() && j->contains("busy") && (*j)["busy"] != false) return S_OK;
          goRest(kept);
          return S_OK;
        });
    if (FAILED(view->ExecuteScript(kKeepScript, done))) asking = false;
    done->Release();
  }

  wv2::WebView3* sleeper() const {
    wv2::WebView3* v3 = nullptr;
    if (!view || FAILED(view->QueryInterface(wv2::kIidWebView3, reinterpret_cast<void**>(&v3)))) return nullptr;
    return v3;
  }

  void memoryTarget(int level) const {
    wv2::WebView19* v19 = nullptr;
    if (!view || FAILED(view->QueryInterface(wv2::kIidWebView19, reinterpret_cast<void**>(&v19))) || !v19) return;
    v19->put_MemoryUsageTargetLevel(level);
    v19->Release();
  }

  void goRest(const std::string& kept) {
    stopRest();
    // Only a view told it is hidden may sleep.
    if (viewVisible != 0 && controller) {
      viewVisible = 0;
      controller->put_IsVisible(FALSE);
    }
    if (wv2::WebView3* v3 = sleeper()) {
      memoryTarget(wv2::kMemoryTargetLow);
      rest = Rest::suspending;
      std::weak_ptr<int> alive = life;
      unsigned gen = viewGeneration;
      auto* done = new wv2::Callback<wv2::SuspendDone, HRESULT, BOOL>(
          wv2::kIidSuspendDone, [this, alive, gen](HRESULT hr, BOOL asleep) {
            if (alive.expired() || gen != viewGeneration || rest != Rest::suspending) return S_OK;
            bool slept = SUCCEEDED(hr) && asleep;
            if (slept && !wakeOnSuspended) {
              rest = Rest::suspended;
              return S_OK;
            }
            // Shown meanwhile, or the runtime would not (the page plays
            // sound, say): awake again, and hidden it tries later.
            wakeUp(slept);
            if (hwnd && !IsWindowVisible(hwnd)) armRest();
            return S_OK;
          });
      HRESULT hr = v3->TrySuspend(done);
      done->Release();
      v3->Release();
      if (FAILED(hr)) {
        wakeUp(false);
        armRest();
      }
      return;
    }
    // A runtime without sleep: the view and its browser go; the page is
    // loaded afresh when shown.
    pageRest.letGo(kept);
    rest = Rest::released;
    dropView();
    release(env);
  }

  // Awake from sleep (resumed when it slept), at the normal memory target,
  // with what was held run in order.
  void wakeUp(bool slept) {
    if (slept)
      if (wv2::WebView3* v3 = sleeper()) {
        v3->Resume();
        v3->Release();
      }
    memoryTarget(wv2::kMemoryTargetNormal);
    rest = Rest::live;
    wakeOnSuspended = false;
    syncVisibility();
    runHeld();
  }

  void runHeld() {
    std::deque<std::string> now;
    now.swap(held);
    for (const auto& js : now)
      for (const auto& s : pageRest.route(js)) execute(s);
  }

  // The window is being shown.
  void endRest() {
    stopRest();
    switch (rest) {
      case Rest::live: break;
      case Rest::suspending: wakeOnSuspended = true; break;
      case Rest::suspended: wakeUp(true); break;
      case Rest::released: PostMessageW(hwnd, kReturnView, 0, 0); break;
    }
  }

  void returnView() {
    if (rest != Rest::released || !hwnd) return;
    rest = Rest::live;
    pageRest.returning();
    if (!makeView()) logf("WebView2: a nézet nem jött létre újra");
  }

  void runOneTask() {
    std::function<void()> task;
    {
      std::lock_guard lock(mu);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }

  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* im = reinterpret_cast<Impl*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (msg) {
      case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        break;
      }
      case WM_SIZE:
        if (im) {
          if (wp != SIZE_MINIMIZED) im->fitView();  // a minimised window keeps the view's size
          im->syncVisibility();
        }
        return 0;
      case WM_SHOWWINDOW:
        // Sent before the change: the view follows what is asked, and rests
        // when hidden a while.
        if (im) {
          if (wp)
            im->endRest();
          else
            im->armRest();
        }
        if (im && im->controller) {
          int v = wp && !IsIconic(w) ? 1 : 0;
          if (v != im->viewVisible) {
            im->viewVisible = v;
            im->controller->put_IsVisible(v ? TRUE : FALSE);
          }
        }
        break;
      case WM_GETMINMAXINFO:
        if (im) {
          auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
          mm->ptMinTrackSize.x = im->minWidth;
          mm->ptMinTrackSize.y = im->minHeight;
        }
        return 0;
      case kDpiChanged:
        // Moved to a monitor of another scaling: the system's suggested
        // rectangle keeps the window where it was, at the new scale.
        if (im) im->scaleMinimum(HIWORD(wp));
        if (auto* r = reinterpret_cast<const RECT*>(lp))
          SetWindowPos(w, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      case WM_SETFOCUS:
        // The page keeps the keyboard focus whenever the window has it.
        if (im && im->controller) im->controller->MoveFocus(0);
        return 0;
      case kRunTask:
        if (im) im->runOneTask();
        return 0;
      case kRemakeView:
        if (im) im->remakeView();
        return 0;
      case kReturnView:
        if (im) im->returnView();
        return 0;
      case WM_TIMER:
        if (im && wp == kRestTimer) {
          im->restTick();
          return 0;
        }
        break;
      case WM_DESTROY:
        // Closed by the user or the tray: the loop ends. Destroyed by the
        // destructor (im is gone by then): no quit is left behind for a
        // later loop, such as the fallback's message box.
        if (im) {
          im->hwnd = nullptr;
          PostQuitMessage(0);
        }
        return 0;
      default:
        break;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  // One try at an environment (kept once made) and a view in this window.
  HRESULT tryMakeView() {
    if (!env) {
      auto p = std::make_shared<Pending>();
      createWebView2Environment(runtime, profile, [p](HRESULT hr, wv2::Environment* e) {
        if (SUCCEEDED(hr) && e) {
          e->AddRef();
          p->object = e;
        }
        p->result = SUCCEEDED(hr) && !e ? E_FAIL : hr;
        p->finished = true;
      });
      pumpUntil([&] { return p->finished; }, INFINITE);
      if (!p->object) return FAILED(p->result) ? p->result : E_FAIL;
      env = static_cast<wv2::Environment*>(p->object);
      p->object = nullptr;
    }
    auto p = std::make_shared<Pending>();
    auto* done = new wv2::Callback<wv2::ControllerDone, HRESULT, wv2::Controller*>(
        wv2::kIidControllerDone, [p](HRESULT result, wv2::Controller* c) {
          if (SUCCEEDED(result) && c) {
            c->AddRef();
            p->object = c;
          }
          p->result = SUCCEEDED(result) && !c ? E_FAIL : result;
          p->finished = true;
          return S_OK;
        });
    HRESULT hr = env->CreateCoreWebView2Controller(hwnd, done);
    done->Release();
    if (SUCCEEDED(hr)) pumpUntil([&] { return p->finished; }, INFINITE);
    if (FAILED(hr) || !p->object) {
      // The next try starts from a fresh environment.
      release(env);
      return FAILED(hr) ? hr : FAILED(p->result) ? p->result : E_FAIL;
    }
    controller = static_cast<wv2::Controller*>(p->object);
    p->object = nullptr;
    if (FAILED(controller->get_CoreWebView2(&view)) || !view) {
      view = nullptr;
      dropView();
      release(env);
      return E_FAIL;
    }
    ++viewGeneration;
    setUpView();
    fitView();
    syncVisibility(true);
    if (bridge) view->AddScriptToExecuteOnDocumentCreated(kBridgeScript.c_str(), nullptr);
    putPageBack();
    return S_OK;
  }

  // tryMakeView up to kCreateTries times, half a second apart.
  bool makeView() {
    for (int attempt = 1;; ++attempt) {
      HRESULT hr = tryMakeView();
      if (SUCCEEDED(hr)) return true;
      logf("WebView2: a nézet nem jött létre (%s), %d. kísérlet", hex(hr), attempt);
      if (attempt >= kCreateTries || !hwnd) return false;
      pumpUntil([] { return false; }, kRetryPauseMs);
    }
  }

  void dropView() {
    release(view);
    if (controller) controller->Close();
    release(controller);
    viewVisible = -1;
  }

  void remakeView() {
    if (!hwnd) return;
    // A sleeping view went with its browser: the new one is awake, gets
    // what was held, and rests again later.
    bool slept = rest == Rest::suspending || rest == Rest::suspended;
    if (slept) {
      rest = Rest::live;
      wakeOnSuspended = false;
    }
    dropView();
    // The environment belonged to the browser process that is gone.
    release(env);
    if (!makeView()) logf("WebView2: a nézet nem állt helyre");
    if (slept) {
      runHeld();
      if (!IsWindowVisible(hwnd)) armRest();
    }
  }

  void putPageBack() {
    if (!view || !page) return;
    pageExpected = true;
    view->NavigateToString(page->c_str());
  }

  // Settings and event handlers of a fresh view.
  void setUpView() {
    wv2::Settings* s = nullptr;
    if (SUCCEEDED(view->get_Settings(&s)) && s) {
      s->put_AreDevToolsEnabled(FALSE);
      s->put_AreDefaultContextMenusEnabled(FALSE);
      s->put_IsStatusBarEnabled(FALSE);
      s->put_AreHostObjectsAllowed(FALSE);
      s->put_IsWebMessageEnabled(TRUE);
      release(s);
    }
    wv2::Token token{};
    auto* nav = new wv2::Callback<wv2::EventHandler<wv2::NavigationStartingArgs>, wv2::WebView*,
                                  wv2::NavigationStartingArgs*>(
        wv2::kIidNavigationStarting, [this](wv2::WebView*, wv2::NavigationStartingArgs* a) {
          if (pageExpected) {
            pageExpected = false;
            return S_OK;
          }
          a->put_Cancel(TRUE);
          return S_OK;
        });
    view->add_NavigationStarting(nav, &token);
    nav->Release();
    auto* msgs = new wv2::Callback<wv2::EventHandler<wv2::WebMessageArgs>, wv2::WebView*, wv2::WebMessageArgs*>(
        wv2::kIidWebMessageReceived, [this](wv2::WebView*, wv2::WebMessageArgs* a) {
          LPWSTR text = nullptr;
          // Anything but a string is not a call.
          if (FAILED(a->TryGetWebMessageAsString(&text))) return S_OK;
          auto call = parseCall(takeString(text));
          if (!call) return S_OK;
          pageRest.called(call->id, call->method);
          if (onCall) onCall(call->id, std::move(call->method), std::move(call->args));
          return S_OK;
        });
    view->add_WebMessageReceived(msgs, &token);
    msgs->Release();
    auto* popups = new wv2::Callback<wv2::EventHandler<wv2::NewWindowArgs>, wv2::WebView*, wv2::NewWindowArgs*>(
        wv2::kIidNewWindowRequested, [](wv2::WebView*, wv2::NewWindowArgs* a) {
          a->put_Handled(TRUE);  // handled, and no window given: none opens
          return S_OK;
        });
    view->add_NewWindowRequested(popups, &token);
    popups->Release();
    auto* failed = new wv2::Callback<wv2::EventHandler<wv2::ProcessFailedArgs>, wv2::WebView*,
                                     wv2::ProcessFailedArgs*>(
        wv2::kIidProcessFailed, [this](wv2::WebView*, wv2::ProcessFailedArgs* a) {
          int kind = -1;
          if (FAILED(a->get_ProcessFailedKind(&kind))) return S_OK;
          if (kind == 0) {
            logf("WebView2: a böngészőfolyamat leállt; új nézet készül");
            if (hwnd) PostMessageW(hwnd, kRemakeView, 0, 0);
          } else if (kind == 1 || kind == 2) {
            logf("WebView2: az oldal folyamata %s; az oldal újratöltődik", kind == 1 ? "leállt" : "nem válaszol");
            putPageBack();
          }
          // Other processes (frames, GPU, utilities): the runtime starts them again.
          return S_OK;
        });
    view->add_ProcessFailed(failed, &token);
    failed->Release();
  }
};

ScreenInfo screen() {
  ScreenInfo s;
  using DpiFn = UINT(WINAPI*)();
  if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
    auto fn = reinterpret_cast<DpiFn>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForSystem")));
    if (fn) {
      UINT dpi = fn();
      if (dpi > 0) s.dpi = static_cast<int>(dpi);
    }
  }
  s.fullWidth = GetSystemMetrics(SM_CXFULLSCREEN);
  s.fullHeight = GetSystemMetrics(SM_CYFULLSCREEN);
  return s;
}

WinUi::WinUi() : impl_(std::make_unique<Impl>()) {}

WinUi::~WinUi() {
  Impl& im = *impl_;
  im.dropView();
  release(im.env);
  if (im.hwnd) {
    SetWindowLongPtrW(im.hwnd, GWLP_USERDATA, 0);
    DestroyWindow(im.hwnd);
  }
}

std::unique_ptr<WinUi> WinUi::create(const WindowOptions& opt) {
  // The view and the shell's folder browser both want a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto rt = findWebView2Runtime();
  if (!rt) return nullptr;
  auto title = wide(opt.title);
  auto profile = wide(opt.profileDir);
  if (!title || !profile) return nullptr;

  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(inst, kMainWindowClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::proc;
    wc.hInstance = inst;
    wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Painted until the view's first frame; the class owns it from here on.
    wc.hbrBackground = CreateSolidBrush(kBackground);
    wc.lpszClassName = kMainWindowClass;
    RegisterClassExW(&wc);
  }

  std::unique_ptr<WinUi> ui(new WinUi());
  Impl& im = *ui->impl_;
  im.baseDpi = opt.dpi > 0 ? opt.dpi : 96;
  im.baseMinWidth = opt.minWidth;
  im.baseMinHeight = opt.minHeight;
  im.minWidth = opt.minWidth;
  im.minHeight = opt.minHeight;
  im.runtime = *rt;
  im.profile = *profile;
  int x = (GetSystemMetrics(SM_CXSCREEN) - opt.width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - opt.height) / 2;
  im.hwnd = CreateWindowExW(0, kMainWindowClass, title->c_str(), WS_OVERLAPPEDWINDOW, x > 0 ? x : 0, y > 0 ? y : 0,
                            opt.width, opt.height, nullptr, nullptr, inst, &im);
  if (!im.hwnd) return nullptr;
  // Sizes were made for the system's DPI; the monitor the window opened on
  // may have another.
  if (int dpi = windowDpi(im.hwnd); dpi > 0 && dpi != im.baseDpi) {
    im.scaleMinimum(dpi);
    SetWindowPos(im.hwnd, nullptr, 0, 0, MulDiv(opt.width, dpi, im.baseDpi), MulDiv(opt.height, dpi, im.baseDpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  if (const char* ms = std::getenv("VALDRAKE_REST_AFTER_MS")) {
    // A test's shorter rest; a value that is not a count keeps the default.
    UINT v = 0;
    auto [end, ec] = std::from_chars(ms, ms + std::strlen(ms), v);
    if (ec == std::errc() && *end == '\0' && v > 0) im.restAfterMs = v;
  }

  CreateDirectoryW(profile->c_str(), nullptr);
  if (!im.makeView()) return nullptr;
  return ui;
}

void* WinUi::handle() const { return impl_->hwnd; }

void WinUi::bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall) {
  impl_->onCall = std::move(onCall);
  impl_->bridge = true;
  if (impl_->view) impl_->view->AddScriptToExecuteOnDocumentCreated(kBridgeScript.c_str(), nullptr);
}

void WinUi::setHtml(const std::string& html) {
  auto w = wide(html);
  if (!w) return;
  impl_->page = std::move(*w);
  impl_->putPageBack();
}

void WinUi::run(bool startHidden) {
  if (!startHidden) {
    ShowWindow(impl_->hwnd, SW_SHOW);
    UpdateWindow(impl_->hwnd);
  } else {
    impl_->armRest();
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void WinUi::dispatch(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->hwnd) return;
  impl_->tasks.push_back(std::move(task));
  // One message per task: a nested loop (a dialog) keeps them flowing, in order.
  PostMessageW(impl_->hwnd, kRunTask, 0, 0);
}

void WinUi::runScript(const std::string& js) {
  Impl& im = *impl_;
  if (im.rest == Impl::Rest::suspending || im.rest == Impl::Rest::suspended) {
    // Waits for the page to wake; only the latest events matter beyond the cap.
    im.held.push_back(js);
    if (im.held.size() > PageRest::kMaxHeld) im.held.pop_front();
    return;
  }
  bool returning = im.pageRest.stage() == PageRest::Stage::returning;
  for (const auto& s : im.pageRest.route(js)) im.execute(s);
  // Hidden again before the new page had started: it rests from now.
  if (returning && im.pageRest.stage() == PageRest::Stage::live && im.hwnd && !IsWindowVisible(im.hwnd))
    im.armRest();
}

void WinUi::present() {
  if (!impl_->hwnd) return;
  ShowWindow(impl_->hwnd, SW_RESTORE);
  ShowWindow(impl_->hwnd, SW_SHOW);
  SetForegroundWindow(impl_->hwnd);
}

std::optional<std::string> WinUi::pickFolder(const std::string& hint, const std::string& /*startDir*/) {
  auto text = wide(hint);
  BROWSEINFOW bi{};
  bi.hwndOwner = impl_->hwnd;
  bi.lpszTitle = text ? text->c_str() : nullptr;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
  bi.lpfn = [](HWND w, UINT msg, LPARAM, LPARAM start) -> int {
    if (msg == BFFM_INITIALIZED) {
      SendMessageW(w, BFFM_SETSELECTIONW, TRUE, start);
      SetForegroundWindow(w);
    }
    return 0;
  };
  bi.lParam = reinterpret_cast<LPARAM>(kPickerStart);
  PIDLIST_ABSOLUTE id = SHBrowseForFolderW(&bi);
  if (!id) return std::nullopt;
  std::wstring path(32768, L'\0');
  BOOL ok = SHGetPathFromIDListEx(id, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  CoTaskMemFree(id);
  if (!ok) return std::nullopt;
  path.resize(wcsnlen(path.c_str(), path.size()));
  return narrow(path);
}

std::vector<std::string> commandLineArgs() {
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

void messageBox(const std::string& title, const std::string& text) {
  auto t = wide(title);
  auto m = wide(text);
  MessageBoxW(nullptr, m ? m->c_str() : nullptr, t ? t->c_str() : nullptr, MB_ICONERROR | MB_OK);
}

}  // namespace vd::win
