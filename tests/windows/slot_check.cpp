// The slot numbers the program's own WebView2 declarations give the methods
// it calls, as the compiler lays them out, next to the independent table's:
// compiled to assembly and compared at build time (check_slots.cmake). Each
// vd_slot_* function makes one call through the program's declaration; its
// vd_want_* constant is the table's number for that method.
#include "platform/windows/webview2_abi.h"
#include "tests/windows/webview2_slots.h"

namespace wv2 = vd::win::wv2;

#define VD_SLOT(Iface, ns, method, ...)                                            \
  extern "C" void vd_slot_##ns##_##method(wv2::Iface* p) { p->method(__VA_ARGS__); } \
  extern "C" const int vd_want_##ns##_##method = wv2slot::ns::method;

VD_SLOT(Environment, environment, CreateCoreWebView2Controller, nullptr, nullptr)
VD_SLOT(Controller, controller, put_IsVisible, TRUE)
VD_SLOT(Controller, controller, put_Bounds, RECT{})
VD_SLOT(Controller, controller, MoveFocus, 0)
VD_SLOT(Controller, controller, Close)
VD_SLOT(Controller, controller, get_CoreWebView2, nullptr)
VD_SLOT(WebView, webview, get_Settings, nullptr)
VD_SLOT(WebView, webview, NavigateToString, nullptr)
VD_SLOT(WebView, webview, add_NavigationStarting, nullptr, nullptr)
VD_SLOT(WebView, webview, add_ProcessFailed, nullptr, nullptr)
VD_SLOT(WebView, webview, AddScriptToExecuteOnDocumentCreated, nullptr, nullptr)
VD_SLOT(WebView, webview, ExecuteScript, nullptr, nullptr)
VD_SLOT(WebView, webview, add_WebMessageReceived, nullptr, nullptr)
VD_SLOT(WebView, webview, add_NewWindowRequested, nullptr, nullptr)
VD_SLOT(WebView3, webview, TrySuspend, nullptr)
VD_SLOT(WebView3, webview, Resume)
VD_SLOT(WebView19, webview, put_MemoryUsageTargetLevel, 1)
VD_SLOT(Settings, settings, put_IsWebMessageEnabled, TRUE)
VD_SLOT(Settings, settings, put_IsStatusBarEnabled, TRUE)
VD_SLOT(Settings, settings, put_AreDevToolsEnabled, TRUE)
VD_SLOT(Settings, settings, put_AreDefaultContextMenusEnabled, TRUE)
VD_SLOT(Settings, settings, put_AreHostObjectsAllowed, TRUE)
VD_SLOT(NavigationStartingArgs, navigation_args, put_Cancel, TRUE)
VD_SLOT(WebMessageArgs, message_args, TryGetWebMessageAsString, nullptr)
VD_SLOT(NewWindowArgs, new_window_args, put_Handled, TRUE)
VD_SLOT(ProcessFailedArgs, process_failed_args, get_ProcessFailedKind, nullptr)
