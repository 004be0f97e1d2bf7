#pragma once
// The main window's class name, shared by the window (win_ui.cpp) and the
// single-instance wake (os_windows.cpp): the wake looks for this class and
// the title together, so another program's window of the same title (an
// Explorer window of a folder named after the program) is never taken for it.
namespace vd::win {

inline constexpr const wchar_t* kMainWindowClass = L"ValdrakeUploaderWindow";

}  // namespace vd::win
