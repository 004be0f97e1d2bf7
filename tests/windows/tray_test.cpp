// The Windows tray: the window procedure's message table, the text fields'
// cuts, and a real subclassed window answering close, minimise, icon clicks
// and the wake message.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/windows/win_tray.h"
#include "shell/tray.h"

namespace vd::win {
namespace {

TEST(TrayProc, MessageTable) {
  struct Case {
    unsigned msg;
    std::uintptr_t wp;
    std::intptr_t lp;
    TrayAction want;
  };
  const Case cases[] = {
      {WM_CLOSE, 0, 0, TrayAction::close},
      {WM_SYSCOMMAND, SC_MINIMIZE, 0, TrayAction::minimize},
      {WM_SYSCOMMAND, SC_MINIMIZE | 0x2, 0, TrayAction::minimize},  // low four bits are the system's own
      {WM_SYSCOMMAND, SC_MAXIMIZE, 0, TrayAction::passOn},
      {WM_SYSCOMMAND, SC_CLOSE, 0, TrayAction::passOn},
      {0x800B, 0, WM_LBUTTONUP, TrayAction::show},
      {0x800B, 0, WM_LBUTTONDBLCLK, TrayAction::show},
      {0x800B, 0, WM_RBUTTONUP, TrayAction::menu},
      {0x800B, 0, WM_LBUTTONDOWN, TrayAction::swallow},
      {0x800B, 0, WM_RBUTTONDOWN, TrayAction::swallow},
      {0x800B, 0, WM_MOUSEMOVE, TrayAction::swallow},
      {0x800B, 0, 0x10000 | WM_LBUTTONUP, TrayAction::show},  // only the low word counts
      {0x800C, 0, 0, TrayAction::show},
      {WM_PAINT, 0, 0, TrayAction::passOn},
      {WM_APP + 13, 0, 0, TrayAction::passOn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trayAction(c.msg, c.wp, c.lp), c.want) << std::hex << c.msg << " " << c.wp << " " << c.lp;
}

TEST(TrayText, CopyUTF16CutsBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t units;
    std::wstring want;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: a surrogate pair
  const Case cases[] = {
      {"Valdrake Uploader", 128, L"Valdrake Uploader"},
      {"abcdef", 4, L"abc"},
      {"ab" + smile, 4, L"ab"},  // the pair would need units 3 and 4; the zero takes 4
      {"ab" + smile, 5, L"ab\xD83D\xDE00"},
      {"a" + smile + "b", 4, L"a\xD83D\xDE00"},
      {"\xC5\x91r\xC5\xB1", 64, L"\x0151r\x0171"},  // "őrű"
      {std::string("a\0b", 3), 64, L""},
      {"", 64, L""},
  };
  for (const auto& c : cases) {
    std::wstring field(c.units, L'#');
    copyUTF16(field.data(), field.size(), c.text);
    EXPECT_EQ(std::wstring(field.c_str()), c.want) << c.text << " in " << c.units;
    EXPECT_EQ(field.back(), L'\0') << "the field always ends in a zero";
  }
  // A balloon body of 300 units shows its first 255; a title of 70 its first 63.
  wchar_t body[256], title[64];
  copyUTF16(body, 256, std::string(300, 'x'));
  copyUTF16(title, 64, std::string(70, 'y'));
  EXPECT_EQ(std::wstring(body).size(), 255u);
  EXPECT_EQ(std::wstring(title).size(), 63u);
}

// A window whose own procedure counts what reaches it past the tray.
int passedOn = 0;
LRESULT CALLBACK countingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE || msg == 0x800B || msg == WM_SYSCOMMAND) ++passedOn;
  return DefWindowProcW(w, msg, wp, lp);
}

HWND makeWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = countingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VdTrayTestWindow";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"tray test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

TEST(TrayWindow, SubclassedWindowFollowsTheTrayRules) {
  HWND w = makeWindow();
  ASSERT_TRUE(w);
  ShowWindow(w, SW_SHOW);
  Tray tray;
  WinTray port(w, tray);
  bool option = true;
  int shown = 0;
  tray.install(port, [&] { return option; }, [] { return trayLabels(false); }, [&] { ++shown; });
  passedOn = 0;

  // With the option on, a close hides the window and keeps the icon.
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_TRUE(tray.shown());
  EXPECT_EQ(passedOn, 0);

  // Mouse moves and button presses over the icon stop at the tray.
  SendMessageW(w, 0x800B, 1, WM_MOUSEMOVE);
  SendMessageW(w, 0x800B, 1, WM_LBUTTONDOWN);
  EXPECT_EQ(passedOn, 0);
  EXPECT_FALSE(IsWindowVisible(w));

  // A left click brings it back and the page hears "shown".
  SendMessageW(w, 0x800B, 1, WM_LBUTTONUP);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(shown, 1);

  // Minimise hides it too; the wake message brings it back.
  EXPECT_EQ(SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0), 0);
  EXPECT_FALSE(IsWindowVisible(w));
  SendMessageW(w, 0x800C, 0, 0);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(passedOn, 0);

  // Notifications while the icon shows go through without trouble.
  tray.notify("Valdrake", std::string(300, 'n'));

  // With the option off, a close goes through: the icon goes, the window too.
  option = false;
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(passedOn, 1);
  EXPECT_FALSE(tray.shown());
  EXPECT_FALSE(IsWindow(w));
}

TEST(TrayWindow, EachWindowFindsItsOwnTray) {
  // Two subclassed windows: a click on the first's icon shows the first,
  // through its own tray, whichever was subclassed last.
  HWND w1 = makeWindow(), w2 = makeWindow();
  ASSERT_TRUE(w1 && w2);
  Tray tray1, tray2;
  WinTray port1(w1, tray1);
  WinTray port2(w2, tray2);
  int shown1 = 0, shown2 = 0;
  tray1.install(port1, [] { return true; }, [] { return trayLabels(false); }, [&] { ++shown1; });
  tray2.install(port2, [] { return true; }, [] { return trayLabels(false); }, [&] { ++shown2; });
  SendMessageW(w1, 0x800B, 1, WM_LBUTTONUP);
  EXPECT_TRUE(IsWindowVisible(w1));
  EXPECT_FALSE(IsWindowVisible(w2));
  EXPECT_EQ(shown1, 1);
  EXPECT_EQ(shown2, 0);
  DestroyWindow(w1);
  DestroyWindow(w2);
}

// Whether the notification area holds the window's icon: only an icon that
// is there can be changed.
bool iconThere(HWND w) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = 1;
  d.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

TEST(TrayWindow, TheIconComesBackWhenExplorerStartsAgain) {
  HWND w = makeWindow();
  ASSERT_TRUE(w);
  Tray tray;
  WinTray port(w, tray);
  tray.install(port, [] { return true; }, [] { return trayLabels(false); }, {});
  const UINT restarted = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(restarted, 0u);

  tray.icon(true);
  ASSERT_TRUE(iconThere(w));
  // Explorer ends and takes the icon with it, then tells every window it is back.
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  EXPECT_FALSE(iconThere(w));
  SendMessageW(w, restarted, 0, 0);
  EXPECT_TRUE(iconThere(w)) << "the icon that showed is added again";
  EXPECT_TRUE(tray.shown());

  // An icon that was not showing stays away.
  tray.icon(false);
  EXPECT_FALSE(iconThere(w));
  SendMessageW(w, restarted, 0, 0);
  EXPECT_FALSE(iconThere(w));
  DestroyWindow(w);
}

TEST(TrayWindow, QuitEndsEvenWithTheOptionOn) {
  HWND w = makeWindow();
  ASSERT_TRUE(w);
  Tray tray;
  WinTray port(w, tray);
  tray.install(port, [] { return true; }, [] { return trayLabels(true); }, {});
  tray.icon(true);
  passedOn = 0;
  tray.quit();
  EXPECT_FALSE(tray.shown());
  // The close was posted: run it through.
  MSG m;
  while (IsWindow(w) && PeekMessageW(&m, w, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(passedOn, 1);
  EXPECT_FALSE(IsWindow(w));
}

}  // namespace
}  // namespace vd::win
