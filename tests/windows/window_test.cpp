// The Windows window (WinUi) and its web view against the stand-in runtime
// (fake_webview.dll, laid out from the independent slot table), registered
// the way the real runtime is: the view's set-up, the bridge both ways, the
// navigation and new-window filters, recovery from a crashed page or browser
// process, the view's visibility, creation tried again, and every object
// released at the end; and the whole program's start sequence with this
// window, on the same stand-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/win_ui.h"
#include "platform/windows/wide.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd::win {
namespace {

constexpr const wchar_t* kStableKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring besideMe(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// The runs of the test's thread: what the window's loop would do.
void pump() {
  MSG m;
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (!any) return;
  }
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder named after its version, with the stand-in as its library.
    std::filesystem::path folder = std::filesystem::path(*wide(dir_.path())) / L"120.0.2210.91";
    std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
    dll_ = (folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll").wstring();
    std::filesystem::copy_file(besideMe(L"fake_webview.dll"), dll_);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStableKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    std::wstring value = folder.wstring();
    RegSetValueExW(k, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    // The same path: the window's loader gets this very module.
    lib_ = LoadLibraryW(dll_.c_str());
    ASSERT_TRUE(lib_);
    raise_ = reinterpret_cast<RaiseFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "fakeRaise")));
    control_ = reinterpret_cast<ControlFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "fakeControl")));
    records_ = reinterpret_cast<TextFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "fakeRecords")));
    failures_ = reinterpret_cast<TextFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "fakeFailures")));
    live_ = reinterpret_cast<CountFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "fakeLive")));
    handlers_ = reinterpret_cast<CountFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "fakeHandlers")));
    ASSERT_TRUE(raise_ && control_ && records_ && failures_ && live_ && handlers_);
  }

  void TearDown() override {
    EXPECT_EQ(failures(), "") << "calls the runtime's interfaces do not have";
    RegDeleteKeyExW(HKEY_CURRENT_USER, kStableKey, KEY_WOW64_32KEY, 0);
    // The stand-in stays loaded: its queue window lives until the process ends.
  }

  std::unique_ptr<WinUi> open() {
    WindowOptions opt;
    opt.title = "Valdrake Uploader";
    opt.profileDir = dir_ / "webview";
    auto ui = WinUi::create(opt);
    pump();
    return ui;
  }

  int raise(const wchar_t* event, const std::wstring& arg) {
    int r = raise_(event, arg.c_str());
    pump();
    return r;
  }
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    std::string all = narrow(records_());
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      out.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  std::size_t count(const std::string& prefix) const {
    auto r = records();
    return static_cast<std::size_t>(
        std::count_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::string last(const std::string& prefix) const {
    auto r = records();
    for (auto it = r.rbegin(); it != r.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return *it;
    return "";
  }
  std::string failures() const { return narrow(failures_()); }
  void control(const wchar_t* c) { control_(c); }
  int live() const { return live_(); }
  int handlersHeld() const { return handlers_(); }

  using RaiseFn = int (*)(const wchar_t*, const wchar_t*);
  using ControlFn = void (*)(const wchar_t*);
  using TextFn = const wchar_t* (*)();
  using CountFn = int (*)();

  test::TempDir dir_;
  std::wstring dll_;
  HMODULE lib_ = nullptr;
  RaiseFn raise_ = nullptr;
  ControlFn control_ = nullptr;
  TextFn records_ = nullptr, failures_ = nullptr;
  CountFn live_ = nullptr, handlers_ = nullptr;
};

constexpr const char* kPage = "<!doctype html><p>Valdrake</p>";

TEST_F(Window, TheViewIsSetUpBoundAndLoadedThenEveryObjectIsReleased) {
  auto ui = open();
  ASSERT_TRUE(ui) << records_();
  std::vector<std::string> calls;
  ui->bind([&](std::int64_t id, std::string method, std::vector<std::string> args) {
    calls.push_back(std::to_string(id) + " " + method + " " + std::to_string(args.size()));
    // The answer goes back the way the commands send theirs.
    ui->runScript("window.__res(" + std::to_string(id) + ",{\"ok\":true})");
  });
  ui->setHtml(kPage);
  pump();

  auto r = records();
  auto at = [&](const std::string& line) {
    return static_cast<std::size_t>(std::find(r.begin(), r.end(), line) - r.begin());
  };
  // The settings, exactly.
  for (const char* line : {"Settings.12 AreDevToolsEnabled=0", "Settings.14 AreDefaultContextMenusEnabled=0",
                           "Settings.10 IsStatusBarEnabled=0", "Settings.16 AreHostObjectsAllowed=0",
                           "Settings.6 IsWebMessageEnabled=1"})
    EXPECT_LT(at(line), r.size()) << line;
  // goApi is there before the page's own script: added before the page is navigated to.
  std::string script = last("WebView.27 AddScriptToExecuteOnDocumentCreated ");
  EXPECT_NE(script.find("window.goApi = function (id, method, args)"), std::string::npos) << script;
  EXPECT_NE(script.find("var h = window.chrome.webview;"), std::string::npos) << script;
  EXPECT_NE(script.find("h.postMessage(JSON.stringify([id, method,"), std::string::npos) << script;
  std::size_t added = at(script), navigated = at(std::string("WebView.6 NavigateToString ") + kPage);
  EXPECT_LT(added, navigated);
  EXPECT_LT(navigated, r.size());
  EXPECT_EQ(r[navigated + 1], "navigation data:text/html;charset=utf-8,<page> allowed");
  EXPECT_GE(count("Controller.6 put_Bounds 0,0,"), 1u);

  // The bridge round trip: a page message reaches the call parser, the answer comes back as a script.
  EXPECT_EQ(raise(L"message", L"[7,\"init\",[\"a\",\"b\"]]"), 0);
  ASSERT_EQ(calls, std::vector<std::string>{"7 init 2"});
  EXPECT_EQ(last("WebView.29 "), "WebView.29 ExecuteScript window.__res(7,{\"ok\":true})");
  // A message that is not a string, or not a call, calls nothing.
  raise(L"json", L"{\"x\":1}");
  raise(L"message", L"not a call");
  EXPECT_EQ(calls.size(), 1u);
  ui->runScript("window.onGo(\"x\")");
  EXPECT_EQ(last("WebView.29 "), "WebView.29 ExecuteScript window.onGo(\"x\")");

  // Focus and size reach the view.
  HWND w = static_cast<HWND>(ui->handle());
  SendMessageW(w, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(last("Controller.12 "), "Controller.12 MoveFocus 0");
  SetWindowPos(w, nullptr, 0, 0, 1000, 800, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(last("Controller.6 "), "Controller.6 put_Bounds 0,0," + std::to_string(client.right) + "," +
                                       std::to_string(client.bottom));

  // Closed: the view is closed, every object the runtime gave is released
  // and every handler it was given let go.
  EXPECT_GT(live(), 0);
  ui.reset();
  pump();
  EXPECT_EQ(count("Controller.24 Close"), 1u);
  EXPECT_EQ(live(), 0) << records_();
  EXPECT_EQ(handlersHeld(), 0);
}

TEST_F(Window, OnlyThePageIsNavigatedToAndNoWindowOpens) {
  auto ui = open();
  ASSERT_TRUE(ui);
  ui->bind([](std::int64_t, std::string, std::vector<std::string>) {});
  ui->setHtml(kPage);
  pump();
  struct Case {
    const wchar_t* uri;
  };
  // A link, a dropped file, a script's own navigation, the page itself by address.
  for (const wchar_t* uri : {L"https://example.com/", L"file:///C:/Users/x/a.html", L"javascript:alert(1)",
                             L"data:text/html;charset=utf-8,<page>", L"about:blank"})
    EXPECT_EQ(raise(L"navigate", uri), 1) << narrow(uri);
  EXPECT_EQ(raise(L"newwindow", L"https://example.com/"), 1);
  EXPECT_EQ(last("new window "), "new window https://example.com/ refused");
  EXPECT_EQ(last("NewWindowArgs.6 "), "NewWindowArgs.6 put_Handled=1");
  ui.reset();
  EXPECT_EQ(live(), 0);
}

TEST_F(Window, ACrashedPageIsPutBackAndTheFilterHoldsAgain) {
  auto ui = open();
  ASSERT_TRUE(ui);
  std::vector<std::int64_t> calls;
  ui->bind([&](std::int64_t id, std::string, std::vector<std::string>) { calls.push_back(id); });
  ui->setHtml(kPage);
  pump();
  ASSERT_EQ(count("WebView.6 NavigateToString"), 1u);

  for (const wchar_t* kind : {L"1", L"2"}) {  // the page's process ended; it hangs
    std::size_t before = count("WebView.6 NavigateToString");
    EXPECT_EQ(raise(L"processfailed", kind), 0) << "a handler listens";
    EXPECT_EQ(count("WebView.6 NavigateToString"), before + 1) << narrow(kind);
    EXPECT_EQ(last("WebView.6 "), std::string("WebView.6 NavigateToString ") + kPage);
    EXPECT_EQ(last("navigation "), "navigation data:text/html;charset=utf-8,<page> allowed");
    // Only that one navigation was let through.
    EXPECT_EQ(raise(L"navigate", L"https://example.com/"), 1);
  }
  // Another process (the GPU's): the runtime starts it again itself.
  std::size_t before = count("WebView.6 NavigateToString");
  raise(L"processfailed", L"6");
  EXPECT_EQ(count("WebView.6 NavigateToString"), before);
  raise(L"message", L"[3,\"init\",[]]");
  EXPECT_EQ(calls, std::vector<std::int64_t>{3});
  ui.reset();
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(handlersHeld(), 0);
}

TEST_F(Window, AGoneBrowserProcessGetsANewViewWithTheBridgeAndThePage) {
  auto ui = open();
  ASSERT_TRUE(ui);
  std::vector<std::int64_t> calls;
  ui->bind([&](std::int64_t id, std::string, std::vector<std::string>) { calls.push_back(id); });
  ui->setHtml(kPage);
  pump();
  control(L"clear");
  EXPECT_EQ(raise(L"processfailed", L"0"), 0);
  pump();
  auto r = records();
  // The dead view is closed; a new environment and controller, set up as the first.
  EXPECT_EQ(count("Controller.24 Close"), 1u);
  EXPECT_EQ(count("CreateWebViewEnvironmentWithOptionsInternal"), 1u);
  EXPECT_EQ(count("controller made"), 1u);
  EXPECT_EQ(count("Settings.6 IsWebMessageEnabled=1"), 1u);
  EXPECT_EQ(count("WebView.27 AddScriptToExecuteOnDocumentCreated "), 1u);
  EXPECT_EQ(last("WebView.6 "), std::string("WebView.6 NavigateToString ") + kPage);
  EXPECT_EQ(last("navigation "), "navigation data:text/html;charset=utf-8,<page> allowed");
  // The bridge works on the new view.
  raise(L"message", L"[9,\"init\",[]]");
  EXPECT_EQ(calls, std::vector<std::int64_t>{9});
  ui->runScript("window.__res(9,{})");
  EXPECT_EQ(last("WebView.29 "), "WebView.29 ExecuteScript window.__res(9,{})");
  ui.reset();
  EXPECT_EQ(live(), 0) << records_();
  EXPECT_EQ(handlersHeld(), 0);
}

TEST_F(Window, HiddenOrMinimisedTheViewIsToldAndComesBackAsItWas) {
  auto ui = open();
  ASSERT_TRUE(ui);
  ui->setHtml(kPage);
  HWND w = static_cast<HWND>(ui->handle());
  // Made while the window is still hidden.
  EXPECT_EQ(last("Controller.4 "), "Controller.4 put_IsVisible=0");
  struct Step {
    int show;
    const char* want;
  };
  const Step steps[] = {
      {SW_SHOW, "Controller.4 put_IsVisible=1"},     {SW_HIDE, "Controller.4 put_IsVisible=0"},
      {SW_SHOW, "Controller.4 put_IsVisible=1"},     {SW_MINIMIZE, "Controller.4 put_IsVisible=0"},
      {SW_RESTORE, "Controller.4 put_IsVisible=1"},
  };
  for (const auto& s : steps) {
    ShowWindow(w, s.show);
    pump();
    EXPECT_EQ(last("Controller.4 "), s.want) << s.show;
  }
  ui.reset();
  EXPECT_EQ(live(), 0);
}

TEST_F(Window, AFailedCreationIsTriedAgainThenGivenUp) {
  struct Case {
    const wchar_t* fail;
    bool made;
    std::size_t envs, controllers;
  };
  const Case cases[] = {
      {L"fail-controller 1", true, 2, 2},  // the old copy's runtime still ending
      {L"fail-env 2", true, 3, 1},
      {L"fail-controller 3", false, 3, 3},  // three times: the start sequence falls back
  };
  for (const auto& c : cases) {
    control(L"clear");
    control(c.fail);
    auto ui = open();
    EXPECT_EQ(static_cast<bool>(ui), c.made) << narrow(c.fail);
    EXPECT_EQ(count("CreateWebViewEnvironmentWithOptionsInternal"), c.envs) << narrow(c.fail);
    EXPECT_EQ(count("Environment.3 CreateCoreWebView2Controller"), c.controllers) << narrow(c.fail);
    ui.reset();
    pump();
    EXPECT_EQ(live(), 0) << narrow(c.fail);
  }
  control(L"fail-controller 0");
}

// The rest's delay for one test: the environment the window reads when made.
class RestAfter {
 public:
  explicit RestAfter(const char* ms) { _putenv_s("VALDRAKE_REST_AFTER_MS", ms); }
  ~RestAfter() { _putenv_s("VALDRAKE_REST_AFTER_MS", ""); }
};

// Runs the thread's messages (timers among them) until `done` holds; false
// after a minute.
template <class Done>
bool waitFor(Done done) {
  const ULONGLONG end = GetTickCount64() + 60000;
  while (!done()) {
    pump();
    if (done()) break;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// The records of the rest: visibility, scripts, sleep and wake.
std::vector<std::string> restRecords(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const auto& l : all)
    for (const char* p : {"Controller.4 ", "WebView.29 ", "WebView.68 ", "WebView.69 ", "WebView.120 ", "asleep",
                          "suspend declined"})
      if (l.rfind(p, 0) == 0) out.push_back(l);
  return out;
}

TEST_F(Window, HiddenAWhileTheViewSleepsAndWakesWithTheEventsOfMeanwhile) {
  RestAfter rest("40");
  const std::string keep = "WebView.29 ExecuteScript window.__keep ? window.__keep() : ''";
  struct Case {
    const wchar_t* runtime;
    bool target;  // the runtime has the memory target
  };
  for (const Case c : {Case{L"runtime 19", true}, Case{L"runtime 3", false}}) {
    control(c.runtime);
    auto ui = open();
    ASSERT_TRUE(ui);
    ui->bind([](std::int64_t, std::string, std::vector<std::string>) {});
    ui->setHtml(kPage);
    HWND w = static_cast<HWND>(ui->handle());
    ShowWindow(w, SW_SHOW);
    pump();
    control(L"clear");
    ShowWindow(w, SW_HIDE);
    ASSERT_TRUE(waitFor([&] { return count("asleep") == 1; })) << records_();
    // Meant for the page while it sleeps: held, none run.
    ui->runScript("window.onGo(\"progress\",{\"n\":1})");
    ui->runScript("window.onGo(\"auto\",{\"state\":\"start\"})");
    pump();
    ShowWindow(w, SW_SHOW);
    pump();
    std::vector<std::string> want = {"Controller.4 put_IsVisible=0", keep};
    if (c.target) want.push_back("WebView.120 put_MemoryUsageTargetLevel=1");
    want.insert(want.end(), {"WebView.68 TrySuspend", "asleep", "WebView.69 Resume"});
    if (c.target) want.push_back("WebView.120 put_MemoryUsageTargetLevel=0");
    want.insert(want.end(), {"WebView.29 ExecuteScript window.onGo(\"progress\",{\"n\":1})",
                             "WebView.29 ExecuteScript window.onGo(\"auto\",{\"state\":\"start\"})",
                             "Controller.4 put_IsVisible=1"});
    EXPECT_EQ(restRecords(records()), want) << narrow(c.runtime);
    // Awake, scripts run at once again.
    ui->runScript("window.onGo(\"shown\",null)");
    EXPECT_EQ(last("WebView.29 "), "WebView.29 ExecuteScript window.onGo(\"shown\",null)");
    ui.reset();
    pump();
    EXPECT_EQ(live(), 0) << narrow(c.runtime);
  }
  control(L"runtime 19");
}

TEST_F(Window, TheViewSleepsOnlyOnceNothingRunsAndTheRuntimeAgrees) {
  RestAfter rest("40");
  auto ui = open();
  ASSERT_TRUE(ui);
  ui->bind([](std::int64_t, std::string, std::vector<std::string>) {});  // answered by the test
  ui->setHtml(kPage);
  pump();
  HWND w = static_cast<HWND>(ui->handle());
  const std::string keep = "WebView.29 ExecuteScript window.__keep ? window.__keep() : ''";

  // An upload runs: asked again and again, no sleep.
  control(L"keep {\"busy\":true,\"sel\":[],\"unsel\":[]}");
  ShowWindow(w, SW_SHOW);
  ShowWindow(w, SW_HIDE);
  ASSERT_TRUE(waitFor([&] { return count(keep) >= 3; }));
  EXPECT_EQ(count("WebView.68 TrySuspend"), 0u);
  // A call waits for its answer: nobody asks until it comes.
  raise(L"message", L"[4,\"scan\",[]]");
  std::size_t asked = count(keep);
  control(L"keep {\"busy\":false,\"sel\":[],\"unsel\":[]}");
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 300, QS_ALLINPUT);
  pump();
  ui->runScript("window.__res(4,{})");
  // The runtime declines once (the page plays sound, say): awake, tried again.
  control(L"decline-suspend 1");
  ASSERT_TRUE(waitFor([&] { return count("asleep") == 1; })) << records_();
  EXPECT_EQ(count("suspend declined"), 1u);
  EXPECT_EQ(count("WebView.68 TrySuspend"), 2u);
  auto r = records();
  auto at = [&](const std::string& line, std::size_t from = 0) {
    return static_cast<std::size_t>(std::find(r.begin() + static_cast<long>(from), r.end(), line) - r.begin());
  };
  std::size_t answered = at("WebView.29 ExecuteScript window.__res(4,{})");
  ASSERT_LT(answered, r.size());
  std::size_t nextAsk = r.size();
  for (std::size_t i = 0, seen = 0; i < r.size(); ++i)
    if (r[i] == keep && ++seen == asked + 1) nextAsk = i;
  EXPECT_LT(answered, nextAsk) << "asked while a call waited";
  // Declined, the memory target went back to normal.
  std::size_t declined = at("suspend declined");
  EXPECT_EQ(r[declined + 1], "WebView.120 put_MemoryUsageTargetLevel=0");
  ShowWindow(w, SW_SHOW);
  pump();
  EXPECT_EQ(last("WebView.69 "), "WebView.69 Resume");
  ui.reset();
  pump();
  EXPECT_EQ(live(), 0);
  control(L"keep {\"busy\":false,\"sel\":[],\"unsel\":[]}");
}

TEST_F(Window, WithoutSleepTheViewGoesAndThePageReturnsWithItsSelection) {
  RestAfter rest("40");
  control(L"runtime 1");
  control(L"keep {\"busy\":false,\"sel\":[\"Alpha\"],\"unsel\":[\"B\\\"eta\"]}");
  auto ui = open();
  ASSERT_TRUE(ui);
  std::vector<std::string> calls;
  ui->bind([&](std::int64_t id, std::string method, std::vector<std::string>) {
    calls.push_back(method);
    ui->runScript("window.__res(" + std::to_string(id) + ",{\"ok\":true})");
  });
  ui->setHtml(kPage);
  HWND w = static_cast<HWND>(ui->handle());
  ShowWindow(w, SW_SHOW);
  pump();
  raise(L"message", L"[1,\"init\",[]]");
  ShowWindow(w, SW_HIDE);
  ASSERT_TRUE(waitFor([&] { return count("Controller.24 Close") == 1; })) << records_();
  pump();
  // Gone: every object of the runtime released, its browser with them.
  EXPECT_EQ(live(), 0) << records_();
  EXPECT_EQ(handlersHeld(), 0);
  ui->runScript("window.onGo(\"auto\",{\"state\":\"done\",\"done\":1,\"total\":1})");
  ui->runScript("window.__res(1,{\"late\":true})");  // for the page that is gone
  control(L"clear");
  ShowWindow(w, SW_SHOW);
  pump();
  EXPECT_EQ(count("CreateWebViewEnvironmentWithOptionsInternal"), 1u);
  EXPECT_EQ(count("WebView.27 AddScriptToExecuteOnDocumentCreated "), 1u);
  EXPECT_EQ(last("WebView.6 "), std::string("WebView.6 NavigateToString ") + kPage);
  EXPECT_EQ(count("WebView.29 "), 0u) << "nothing before the new page starts";
  // The new page starts: its answer, then the kept selection, then what came meanwhile.
  raise(L"message", L"[1,\"init\",[]]");
  std::vector<std::string> scripts;
  for (const auto& l : records())
    if (l.rfind("WebView.29 ", 0) == 0) scripts.push_back(l);
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         "WebView.29 ExecuteScript window.__res(1,{\"ok\":true})",
                         "WebView.29 ExecuteScript window.__back && window.__back({\"sel\":[\"Alpha\"],\"unsel\":[\"B\\\"eta\"]})",
                         "WebView.29 ExecuteScript window.onGo(\"auto\",{\"state\":\"done\",\"done\":1,\"total\":1})",
                     }));
  EXPECT_EQ(calls, (std::vector<std::string>{"init", "init"}));
  ui.reset();
  pump();
  EXPECT_EQ(live(), 0);
  control(L"runtime 19");
  control(L"keep {\"busy\":false,\"sel\":[],\"unsel\":[]}");
}

// The program itself: start sequence, window, bridge and page, a session
// the stand-in drives (the first call, a navigation away, a new window, the
// page's process failing), the close, and every object released.
TEST_F(Window, TheProgramRunsItsWindowOnTheRuntime) {
  struct Case {
    const char* fail;  // controller creations that fail first
    std::size_t controllers;
  };
  for (const Case c : {Case{"0", 1}, Case{"1", 2}}) {
    test::TempDir data;
    test::spit(data / "config.json", R"({"tray": false})");
    std::string rec = data / "webview.txt";
    auto r = test::runProgram(test::binPath("ValdrakeUploader.exe"), {}, "",
                              {{"VALDRAKE_DATA_DIR", data.path()},
                               {"VD_FAKE_WEBVIEW_RECORD", rec},
                               {"VD_FAKE_WEBVIEW_FAIL", c.fail}},
                              90);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all = test::slurp(rec);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < all.size();) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) break;
      lines.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    auto find = [&](const std::string& prefix, std::size_t from = 0) {
      for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
      return lines.size();
    };
    auto count = [&](const std::string& prefix) {
      return static_cast<std::size_t>(std::count_if(
          lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    };
    EXPECT_EQ(count("FAIL "), 0u) << all;
    EXPECT_EQ(count("Environment.3 CreateCoreWebView2Controller"), c.controllers) << all;
    std::size_t script = find("WebView.27 AddScriptToExecuteOnDocumentCreated (function () {");
    std::size_t page = find("WebView.6 NavigateToString <!DOCTYPE html>");
    if (page == lines.size()) page = find("WebView.6 NavigateToString <!doctype html>");
    ASSERT_LT(page, lines.size()) << all;
    EXPECT_LT(script, page) << "goApi comes before the page";
    std::size_t loaded = find("navigation ", page);
    ASSERT_LT(loaded, lines.size()) << all;
    EXPECT_EQ(lines[loaded], "navigation data:text/html;charset=utf-8,<page> allowed");
    // The first call reaches the program's commands; the answer comes back as a script.
    std::size_t answer = find("WebView.29 ExecuteScript window.__res(1,{", page);
    ASSERT_LT(answer, lines.size()) << all;
    std::size_t away = find("navigation https://example.com/", answer);
    ASSERT_LT(away, lines.size()) << all;
    EXPECT_EQ(lines[away], "navigation https://example.com/ refused");
    EXPECT_LT(find("new window https://example.com/ refused", away), lines.size()) << all;
    // The page comes back after its process failed, and the window closes.
    std::size_t failed = find("process failed 1", away);
    std::size_t back = find("WebView.6 NavigateToString ", failed);
    ASSERT_LT(back, lines.size()) << all;
    std::size_t reloaded = find("navigation ", back);
    ASSERT_LT(reloaded, lines.size()) << all;
    EXPECT_EQ(lines[reloaded], "navigation data:text/html;charset=utf-8,<page> allowed");
    EXPECT_LT(find("Controller.24 Close", back), lines.size()) << all;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "all released") << all;
    std::string log = test::slurp(data / "uploader.log");
    EXPECT_NE(log.find("WebView2: az oldal folyamata leállt; az oldal újratöltődik\n"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vd::win
