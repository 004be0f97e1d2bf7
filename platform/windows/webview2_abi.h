/*
 * Declares, in vtable order, the WebView2 COM interfaces this program calls and the callback
 * interfaces the runtime calls back on, so that calls through these structs land in the runtime's
 * slots. The types chain as the runtime hands them out: the entry point typed CreateEnvironmentFn
 * reports an Environment to an EnvironmentDone, the Environment reports a Controller to a
 * ControllerDone, and the Controller's get_CoreWebView2 yields the WebView. The later forms
 * WebView3 and WebView19 are reached with QueryInterface on kIidWebView3 and kIidWebView19.
 * Callback is the one implementation of every callback interface, pairing an IID from the table
 * below with a std::function. A struct here may only gain methods at its end, because inserting,
 * removing or reordering one moves every later slot.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces this program calls,
// written from their published method order and IIDs; no SDK header is
// used. Each interface lists its methods in vtable order up to the last one
// called here; methods never called keep their slot with the simplest
// parameter types that keep the layout (every slot is one pointer).
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <functional>

// COM interfaces never have a virtual destructor: it would take vtable slots.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vd::win::wv2 {

using Token = std::int64_t;  // EventRegistrationToken: one 64-bit value

// Reached through WebView::get_Settings; each property is a get then put pair, so every getter's
// slot sits directly before its setter's.
struct Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
};

struct NavigationStartingArgs : IUnknown {
  // Under the COM rule for out strings, the callee allocates the text and the caller owns it and
  // frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
  // Written TRUE from inside the NavigationStarting handler, it stops the navigation these args
  // describe.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) = 0;
};

struct WebMessageArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
  // The message as JSON text; TryGetWebMessageAsString in the next slot is the form for a message
  // that is itself a plain string.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) = 0;
};

struct NewWindowArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
  // put_NewWindow comes before get_NewWindow here, the reverse of the get-then-put order
  // elsewhere; swapping them would call the wrong slot.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(IUnknown**) = 0;
  // TRUE marks the request as dealt with by the handler, so the runtime opens no window of its own
  // for it.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL) = 0;
};

// Only get_ProcessFailedKind is declared, so nothing beyond the first slot after IUnknown may be
// called through this type.
struct ProcessFailedArgs : IUnknown {
  // 0 browser process exited, 1 page's render process exited, 2 page's
  // render process unresponsive, 3 and up: other processes.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int*) = 0;
};

// Event subscriptions come as add_/remove_ pairs: add_ takes the handler as a plain IUnknown* and
// fills a Token, and that Token is what remove_ takes back to end the subscription.
struct WebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) = 0;
  // The handler passed here answers QueryInterface for kIidNavigationStarting, and its Invoke
  // receives NavigationStartingArgs.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token) = 0;
  // The handler answers for kIidProcessFailed; its Invoke receives ProcessFailedArgs, whose kind
  // tells which process failed.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) = 0;
  // The IUnknown* is the completion handler, a ScriptDone answering for kIidScriptDone; its Invoke
  // receives the script's value as JSON text.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int, void*, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) = 0;
  // Pairs with an EventHandler<WebMessageArgs> answering for kIidWebMessageReceived.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Pairs with an EventHandler<NewWindowArgs> answering for kIidNewWindowRequested.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown*, Token*) = 0;
  // The last WebView slot; WebView3's first method follows it directly, so this list must end
  // exactly here.
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(Token) = 0;
};

// ICoreWebView2_3 with ICoreWebView2_2's methods before its own: the view
// put to sleep while the window rests hidden, and woken.
struct WebView3 : WebView {
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(IUnknown**) = 0;
  // The handler is a SuspendDone answering for kIidSuspendDone; its BOOL tells whether the view
  // did go to sleep.
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(IUnknown* handler) = 0;
  // Wakes a suspended view; get_IsSuspended in the next slot reports which state it is in.
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, int) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) = 0;
};

// ICoreWebView2_19, with the methods of ICoreWebView2_4 to _18 before its
// own: the memory the view aims at (0 normal, 1 low).
struct WebView19 : WebView3 {
  // ICoreWebView2_4
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(Token) = 0;
  // ICoreWebView2_5
  virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(Token) = 0;
  // ICoreWebView2_6
  virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
  // ICoreWebView2_7
  virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, IUnknown*, IUnknown*) = 0;
  // ICoreWebView2_8
  virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL*) = 0;
  // ICoreWebView2_9
  virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) = 0;
  // ICoreWebView2_10
  virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(Token) = 0;
  // ICoreWebView2_11
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(Token) = 0;
  // ICoreWebView2_12
  virtual HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR*) = 0;
  // ICoreWebView2_13
  virtual HRESULT STDMETHODCALLTYPE get_Profile(IUnknown**) = 0;
  // ICoreWebView2_14
  virtual HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(IUnknown*) = 0;
  // ICoreWebView2_15
  virtual HRESULT STDMETHODCALLTYPE add_FaviconChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FaviconChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFavicon(int, IUnknown*) = 0;
  // ICoreWebView2_16
  virtual HRESULT STDMETHODCALLTYPE Print(IUnknown*, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowPrintUI(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrintToPdfStream(IUnknown*, IUnknown*) = 0;
  // ICoreWebView2_17
  virtual HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(IUnknown*, int, LPCWSTR) = 0;
  // ICoreWebView2_18
  virtual HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(Token) = 0;
  // ICoreWebView2_19
  virtual HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(int*) = 0;
  // Only usable through a pointer obtained by QueryInterface with kIidWebView19; a view that lacks
  // that form answers E_NOINTERFACE, as COM requires for any interface an object does not
  // implement.
  virtual HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(int) = 0;
};
inline constexpr int kMemoryTargetNormal = 0;
inline constexpr int kMemoryTargetLow = 1;

// The hosting side of a view, tied to a parent window; get_CoreWebView2, its last declared slot,
// yields the WebView it hosts.
struct Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
  // put_Bounds takes the RECT by value: the area of the parent window the view covers.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, Token*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(Token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // By the COM out-pointer rule, the WebView comes with a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView**) = 0;
};

// Only CreateCoreWebView2Controller, the first slot after IUnknown, is declared.
struct Environment : IUnknown {
  // handler is a ControllerDone answering for kIidControllerDone; the Controller arrives in its
  // Invoke, since this call has no out parameter.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, IUnknown* handler) = 0;
};

// The callbacks the runtime calls; each is a COM object of ours.
struct EnvironmentDone : IUnknown {
  // On failure env can be null, which is what createWebView2Environment passes when the start
  // fails before the runtime is reached.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* env) = 0;
};
struct ControllerDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;
};
struct ScriptDone : IUnknown {
  // The script's value as JSON text.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR json) = 0;
};
struct SuspendDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, BOOL suspended) = 0;
};
template <class Args>
struct EventHandler : IUnknown {
  // One declaration serves every event: each handler interface has the same single Invoke(sender,
  // args) slot and differs only in its IID, which Callback supplies.
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, Args* args) = 0;
};

// The later forms of the view, asked for with QueryInterface.
inline constexpr GUID kIidWebView3 = {0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
// Asked for with QueryInterface on the WebView from get_CoreWebView2; on success the pointer comes
// with an added reference.
inline constexpr GUID kIidWebView19 = {0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};

// IIDs of the callbacks, which our objects answer QueryInterface for.
inline constexpr GUID kIidScriptDone = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID kIidSuspendDone = {0x00f206a7, 0x9d17, 0x4605, {0x91, 0xf6, 0x4e, 0x8e, 0x4d, 0xe1, 0x92, 0xe3}};
inline constexpr GUID kIidEnvironmentDone = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerDone = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidWebMessageReceived = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidNavigationStarting = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIidNewWindowRequested = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidProcessFailed = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// One callback object of ours: answers QueryInterface for its one IID,
// counts its references, and hands Invoke to a function. Made with one
// reference, which the maker releases once it has passed the object on.
template <class Iface, class A, class B>
class Callback final : public Iface {
 public:
  // The GUID is copied into iid_, so the caller's GUID need not outlive the object; fn is moved
  // in, and an empty one is allowed.
  Callback(const GUID& iid, std::function<HRESULT(A, B)> fn) : iid_(iid), fn_(std::move(fn)) {}
  // Answers for IUnknown and iid_ only, adding a reference to each pointer handed out as COM
  // requires; a null out gives E_POINTER, and any other IID clears *out and gives E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Atomic, since the runtime may take and drop references on a thread other than the maker's.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // n comes from the decrement itself rather than a reread of refs_, because after delete this
    // the member no longer exists. Example: made at 1, the runtime's AddRef makes 2, the maker's
    // Release leaves 1, and the runtime's last Release reaches 0 and deletes.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // An empty fn answers S_OK, so the runtime sees the call succeed while nothing runs.
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_ ? fn_(a, b) : S_OK; }

 private:
  // Private so the object can only end through Release, never on the stack or by an outside
  // delete.
  ~Callback() = default;
  GUID iid_;
  std::function<HRESULT(A, B)> fn_;
  // Starts at 1: the reference the maker holds until it hands the object on.
  std::atomic<ULONG> refs_{1};
};

// The runtime's entry point in EmbeddedBrowserWebView.dll: whether the
// caller is a loader of its own, the runtime kind (0: installed), the user
// data folder, the options (may be null) and the completion handler.
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(BOOL ownLoader, int runtimeKind, LPCWSTR userDataFolder,
                                                        IUnknown* options, EnvironmentDone* handler);

}  // namespace vd::win::wv2

#pragma GCC diagnostic pop
