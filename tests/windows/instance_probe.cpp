// A second program for the single-instance tests: takes the lock like the
// real program and, with "hold", keeps it behind a window of the real one's
// class and title until the wake message arrives.
//   instance_probe WAIT_MS [hold]
// Exit code: 0 when it got the lock (and, holding, was woken), 1 when the
// lock was refused, 3 when a holding probe was never woken.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/os.h"
#include "platform/windows/window_class.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto wait = std::chrono::milliseconds(std::atoll(argv[1]));
  if (!vd::os::singleInstance(wait, {})) return 1;
  if (argc < 3 || std::strcmp(argv[2], "hold") != 0) return 0;

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = vd::win::kMainWindowClass;
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"Valdrake Uploader", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                           nullptr, wc.hInstance, nullptr);
  if (!w) return 2;
  // A probe nobody wakes must not outlive its test.
  SetTimer(w, 1, 60000, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_APP + 12) return 0;
    if (m.message == WM_TIMER) return 3;
    DispatchMessageW(&m);
  }
  return 3;
}
