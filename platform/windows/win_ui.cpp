// The Windows window: a Win32 top-level window (class, title, centred size,
// minimum size, icon 1), its message loop, tasks handed to it by posted
// messages, and one WebView2 view filling it: goApi injected before the
// page's script, calls through WebMessageReceived into the one call parser,
// scripts through ExecuteScript, no navigation but the embedded page, no new
// windows, no context menu, no dev tools, no status bar. Also the folder
// picker and the error box.
// Leaves out: the tray (win_tray.cpp), external drops beyond refusing the
// navigation they start (the drop switch of newer runtimes is not asked
// for), zoom and accelerator keys (the view's defaults).
#include "platform/windows/win_ui.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <deque>
#include <mutex>

#include "bridge/call.h"
#include "platform/windows/webview2_abi.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/wide.h"

namespace vd::win {

namespace {

constexpr const wchar_t* kClassName = L"ValdrakeUploaderWindow";
constexpr UINT kRunTask = WM_APP + 20;
constexpr const wchar_t* kPickerStart = L"C:\\Program Files (x86)";

// The page's only way in: a string message, answered later through
// window.__res. The promise settles at once and carries nothing.
constexpr const wchar_t* kBridgeScript = LR"JS((function () {
  var wv = window.chrome.webview;
  window.goApi = function (id, method, args) {
    wv.postMessage(JSON.stringify([id, method, args === undefined ? [] : args]));
    return Promise.resolve();
  };
})();)JS";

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

}  // namespace

struct WinUi::Impl {
  HWND hwnd = nullptr;
  int minWidth = 0, minHeight = 0;
  wv2::Controller* controller = nullptr;
  wv2::WebView* view = nullptr;
  std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall;
  // The next navigation is the embedded page set by setHtml; every other one
  // is refused.
  bool pageExpected = false;

  std::mutex mu;
  std::deque<std::function<void()>> tasks;

  void fitView() const {
    if (!controller) return;
    RECT r{};
    GetClientRect(hwnd, &r);
    controller->put_Bounds(r);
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
        if (im) im->fitView();
        return 0;
      case WM_GETMINMAXINFO:
        if (im) {
          auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
          mm->ptMinTrackSize.x = im->minWidth;
          mm->ptMinTrackSize.y = im->minHeight;
        }
        return 0;
      case WM_SETFOCUS:
        // The page keeps the keyboard focus whenever the window has it.
        if (im && im->controller) im->controller->MoveFocus(0);
        return 0;
      case kRunTask:
        if (im) im->runOneTask();
        return 0;
      case WM_DESTROY:
        if (im) im->hwnd = nullptr;
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(w, msg, wp, lp);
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
          if (call && onCall) onCall(call->id, std::move(call->method), std::move(call->args));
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
  release(im.view);
  if (im.controller) im.controller->Close();
  release(im.controller);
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
  wc.lpfnWndProc = &Impl::proc;
  wc.hInstance = inst;
  wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  wc.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  std::unique_ptr<WinUi> ui(new WinUi());
  Impl& im = *ui->impl_;
  im.minWidth = opt.minWidth;
  im.minHeight = opt.minHeight;
  int x = (GetSystemMetrics(SM_CXSCREEN) - opt.width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - opt.height) / 2;
  im.hwnd = CreateWindowExW(0, kClassName, title->c_str(), WS_OVERLAPPEDWINDOW, x > 0 ? x : 0, y > 0 ? y : 0,
                            opt.width, opt.height, nullptr, nullptr, inst, &im);
  if (!im.hwnd) return nullptr;

  // The view comes asynchronously; the loop runs until it is there or failed.
  bool finished = false;
  CreateDirectoryW(profile->c_str(), nullptr);
  createWebView2Environment(*rt, *profile, [&im, &finished](HRESULT hr, wv2::Environment* env) {
    if (FAILED(hr) || !env) {
      finished = true;
      return;
    }
    auto* done = new wv2::Callback<wv2::ControllerDone, HRESULT, wv2::Controller*>(
        wv2::kIidControllerDone, [&im, &finished](HRESULT result, wv2::Controller* c) {
          if (SUCCEEDED(result) && c) {
            c->AddRef();
            im.controller = c;
            if (FAILED(c->get_CoreWebView2(&im.view))) im.view = nullptr;
          }
          finished = true;
          return S_OK;
        });
    if (FAILED(env->CreateCoreWebView2Controller(im.hwnd, done))) finished = true;
    done->Release();
  });
  MSG m;
  while (!finished && GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (!im.view) return nullptr;
  im.setUpView();
  im.fitView();
  return ui;
}

void* WinUi::handle() const { return impl_->hwnd; }

void WinUi::bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall) {
  impl_->onCall = std::move(onCall);
  impl_->view->AddScriptToExecuteOnDocumentCreated(kBridgeScript, nullptr);
}

void WinUi::setHtml(const std::string& html) {
  auto w = wide(html);
  if (!w) return;
  impl_->pageExpected = true;
  impl_->view->NavigateToString(w->c_str());
}

void WinUi::run(bool startHidden) {
  if (!startHidden) {
    ShowWindow(impl_->hwnd, SW_SHOW);
    UpdateWindow(impl_->hwnd);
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
  if (!impl_->view) return;
  if (auto w = wide(js)) impl_->view->ExecuteScript(w->c_str(), nullptr);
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
