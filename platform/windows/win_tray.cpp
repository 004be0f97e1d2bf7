// Windows tray: the notification-area icon (Shell_NotifyIconW with the
// complete 64-bit NOTIFYICONDATAW), balloons, the two-item menu, and the
// main window's procedure subclassed so that close, minimise, icon clicks
// and WM_SHOWAPP reach the tray's rules; the icon comes back when Explorer
// starts again ("TaskbarCreated").
// Leaves out: NIM_SETVERSION and GUID icons (the classic callback protocol,
// where lParam's low word is the mouse message), balloon icons.
#include "platform/windows/win_tray.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "platform/windows/wide.h"
#include "shell/text_cut.h"

namespace vd::win {

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the complete record, as 64-bit Windows has it");

namespace {

constexpr UINT kIconId = 1;

// The window's tray, kept in the window itself as a property: the window's
// own record already holds GWLP_USERDATA.
constexpr const wchar_t* kTrayProperty = L"ValdrakeUploader.Tray";

WinTray* trayOf(HWND w) { return static_cast<WinTray*>(GetPropW(w, kTrayProperty)); }

NOTIFYICONDATAW freshRecord(HWND w) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = kIconId;
  return d;
}

// Sent to every top-level window when Explorer's taskbar starts (again):
// icons added before are gone then.
UINT taskbarCreated() {
  static const UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
  return msg;
}

LRESULT CALLBACK trayProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  WinTray* t = trayOf(w);
  if (!t) return DefWindowProcW(w, msg, wp, lp);  // never: the property comes first and goes last
  if (msg == WM_NCDESTROY) {
    // The window's last message: its properties must go before it ends.
    RemovePropW(w, kTrayProperty);
    return t->passOn(msg, wp, lp);
  }
  if (msg != 0 && msg == taskbarCreated()) {
    t->restoreIcon();
    return 0;
  }
  TrayAction a = trayAction(msg, wp, lp);
  switch (a) {
    case TrayAction::close:
      if (t->tray().onClose()) return 0;
      break;
    case TrayAction::minimize:
      if (t->tray().onMinimize()) return 0;
      break;
    case TrayAction::show:
      t->tray().showWindow();
      return 0;
    case TrayAction::menu:
      t->menu();
      return 0;
    case TrayAction::swallow:
      return 0;
    case TrayAction::passOn:
      break;
  }
  return t->passOn(msg, wp, lp);
}

}  // namespace

TrayAction trayAction(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case WM_CLOSE:
      return TrayAction::close;
    case WM_SYSCOMMAND:
      return (wParam & 0xFFF0) == SC_MINIMIZE ? TrayAction::minimize : TrayAction::passOn;
    case kTrayIconMessage:
      switch (static_cast<unsigned>(lParam & 0xFFFF)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          return TrayAction::show;
        case WM_RBUTTONUP:
          return TrayAction::menu;
        default:
          return TrayAction::swallow;
      }
    case kShowAppMessage:
      return TrayAction::show;
    default:
      return TrayAction::passOn;
  }
}

void copyUTF16(wchar_t* field, std::size_t units, const std::string& text) {
  if (units == 0) return;
  std::fill(field, field + units, L'\0');
  auto w = wide(cutUTF16(text, units - 1));
  if (!w) return;
  std::copy(w->begin(), w->begin() + static_cast<std::ptrdiff_t>(std::min(w->size(), units - 1)), field);
}

WinTray::WinTray(void* window, Tray& tray) : window_(window), tray_(tray) {
  taskbarCreated();
  // Icon group 1 holds several sizes; the notification area shows the small
  // icon's size, which grows with the scaling.
  icon_ = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                     GetSystemMetrics(SM_CYSMICON), 0);
  auto w = static_cast<HWND>(window);
  SetPropW(w, kTrayProperty, this);
  prevProc_ = SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&trayProc));
}

WinTray::~WinTray() {
  auto w = static_cast<HWND>(window_);
  // A window already destroyed has let go of its property itself.
  if (IsWindow(w) && trayOf(w) == this) {
    SetWindowLongPtrW(w, GWLP_WNDPROC, prevProc_);
    RemovePropW(w, kTrayProperty);
  }
  if (icon_) DestroyIcon(static_cast<HICON>(icon_));
}

std::intptr_t WinTray::passOn(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CallWindowProcW(reinterpret_cast<WNDPROC>(prevProc_), static_cast<HWND>(window_), message, wParam, lParam);
}

void WinTray::restoreIcon() {
  if (tray_.shown()) addIcon(kTrayTip, tray_.labels());
}

void WinTray::addIcon(const std::string& tip, const TrayLabels&) {
  NOTIFYICONDATAW d = freshRecord(static_cast<HWND>(window_));
  d.hIcon = static_cast<HICON>(icon_);
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kTrayIconMessage;
  copyUTF16(d.szTip, std::size(d.szTip), tip);
  Shell_NotifyIconW(NIM_ADD, &d);
}

void WinTray::removeIcon() {
  NOTIFYICONDATAW d = freshRecord(static_cast<HWND>(window_));
  Shell_NotifyIconW(NIM_DELETE, &d);
}

void WinTray::notify(const std::string& title, const std::string& text) {
  NOTIFYICONDATAW d = freshRecord(static_cast<HWND>(window_));
  d.uFlags = NIF_INFO;
  copyUTF16(d.szInfoTitle, std::size(d.szInfoTitle), title);
  copyUTF16(d.szInfo, std::size(d.szInfo), text);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void WinTray::showWindow() {
  auto w = static_cast<HWND>(window_);
  ShowWindow(w, SW_RESTORE);
  ShowWindow(w, SW_SHOW);
  SetForegroundWindow(w);
}

void WinTray::hideWindow() { ShowWindow(static_cast<HWND>(window_), SW_HIDE); }

void WinTray::closeWindow() { PostMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0); }

void WinTray::menu() {
  auto w = static_cast<HWND>(window_);
  HMENU m = CreatePopupMenu();
  if (!m) return;
  TrayLabels labels = tray_.labels();
  auto open = wide(labels.open);
  auto quit = wide(labels.quit);
  AppendMenuW(m, MF_STRING, kMenuOpen, open ? open->c_str() : nullptr);
  AppendMenuW(m, MF_STRING, kMenuQuit, quit ? quit->c_str() : nullptr);
  POINT p{};
  GetCursorPos(&p);
  // Without the window in front the menu would not close on a click elsewhere.
  SetForegroundWindow(w);
  UINT cmd = static_cast<UINT>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY, p.x, p.y, 0, w, nullptr));
  PostMessageW(w, WM_NULL, 0, 0);
  DestroyMenu(m);
  if (cmd == kMenuOpen) tray_.showWindow();
  if (cmd == kMenuQuit) tray_.quit();
}

}  // namespace vd::win
