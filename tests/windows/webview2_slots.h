#pragma once
// The WebView2 interfaces as the tests see them: slot numbers (vtable
// indexes; IUnknown's QueryInterface, AddRef and Release take 0 to 2) and
// IIDs, counted from the published WebView2 interface reference (the
// WebView2.idl method order), independently of the program's own
// declarations (platform/windows/webview2_abi.h), which they check. Each
// interface lists the slots the program calls; `size` is one past the last
// of them plus one, so a call one slot too far lands in the table too.
#include <windows.h>

namespace wv2slot {

namespace environment {  // ICoreWebView2Environment
inline constexpr GUID iid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr int CreateCoreWebView2Controller = 3;
inline constexpr int size = 5;
}  // namespace environment

namespace controller {  // ICoreWebView2Controller
inline constexpr GUID iid = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr int put_IsVisible = 4;
inline constexpr int put_Bounds = 6;
inline constexpr int MoveFocus = 12;
inline constexpr int Close = 24;
inline constexpr int get_CoreWebView2 = 25;
inline constexpr int size = 27;
}  // namespace controller

namespace webview {  // ICoreWebView2
inline constexpr GUID iid = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr int get_Settings = 3;
inline constexpr int NavigateToString = 6;
inline constexpr int add_NavigationStarting = 7;
inline constexpr int add_ProcessFailed = 25;
inline constexpr int AddScriptToExecuteOnDocumentCreated = 27;
inline constexpr int ExecuteScript = 29;
inline constexpr int add_WebMessageReceived = 34;
inline constexpr int add_NewWindowRequested = 44;
// ICoreWebView2_3 (after ICoreWebView2's 58 methods and ICoreWebView2_2's 7)
inline constexpr GUID iid3 = {0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
inline constexpr int TrySuspend = 68;
inline constexpr int Resume = 69;
// ICoreWebView2_19 (after ICoreWebView2_3's 5 and the 46 of _4 to _18)
inline constexpr GUID iid19 = {0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
inline constexpr int put_MemoryUsageTargetLevel = 120;
inline constexpr int size = 122;
}  // namespace webview

namespace settings {  // ICoreWebView2Settings
inline constexpr GUID iid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr int put_IsWebMessageEnabled = 6;
inline constexpr int put_IsStatusBarEnabled = 10;
inline constexpr int put_AreDevToolsEnabled = 12;
inline constexpr int put_AreDefaultContextMenusEnabled = 14;
inline constexpr int put_AreHostObjectsAllowed = 16;
inline constexpr int size = 18;
}  // namespace settings

namespace navigation_args {  // ICoreWebView2NavigationStartingEventArgs
inline constexpr GUID iid = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr int put_Cancel = 8;
inline constexpr int size = 10;
}  // namespace navigation_args

namespace message_args {  // ICoreWebView2WebMessageReceivedEventArgs
inline constexpr GUID iid = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr int TryGetWebMessageAsString = 5;
inline constexpr int size = 7;
}  // namespace message_args

namespace new_window_args {  // ICoreWebView2NewWindowRequestedEventArgs
inline constexpr GUID iid = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr int put_Handled = 6;
inline constexpr int size = 8;
}  // namespace new_window_args

namespace process_failed_args {  // ICoreWebView2ProcessFailedEventArgs
inline constexpr GUID iid = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
inline constexpr int get_ProcessFailedKind = 3;
inline constexpr int size = 5;
}  // namespace process_failed_args

// The program's callbacks: Invoke is slot 3 of each; the runtime asks them
// for these IIDs.
inline constexpr int Invoke = 3;
inline constexpr GUID iidEnvironmentCompleted = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID iidControllerCompleted = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iidNavigationStarting = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID iidWebMessageReceived = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID iidNewWindowRequested = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID iidProcessFailed = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID iidExecuteScriptCompleted = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID iidTrySuspendCompleted = {0x00f206a7, 0x9d17, 0x4605, {0x91, 0xf6, 0x4e, 0x8e, 0x4d, 0xe1, 0x92, 0xe3}};

}  // namespace wv2slot
