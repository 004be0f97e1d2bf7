// The tray on a desktop made for the test: a small tray host and notification
// server (tray_host.py) on the session bus, matchbox as the window manager,
// xdotool and wmctrl playing the user. These tests run alone (RUN_SERIAL):
// they look windows up by title on the shared display and own bus names.
// Matchbox never iconifies a window; the minimise round trips run on a display
// of their own under window managers that do (openbox, xfwm4).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <unistd.h>

#include "core/json.h"
#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

const std::string kHostScript = VD_SOURCE_DIR "/tests/gui/tray_host.py";
const std::string kPython = "/usr/bin/python3";

class TrayGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no display or session bus";
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> env(const std::string& lang = "C.UTF-8") const {
    return {{"VALDRAKE_DATA_DIR", data.path()},
            {"XDG_RUNTIME_DIR", runtime.path()},
            {"HOME", home.path()},
            {"LANG", lang},
            {"LC_ALL", ""},
            {"LC_MESSAGES", ""}};
  }
  // Without a server of its own the page starts in its main view with an
  // offline saved user (the server refuses connections), where a "shown"
  // event makes it list the logs again: that call in the log is how a test
  // sees the event arrive.
  void settings(Json j) {
    if (!j.contains("server")) j.update(Json{{"user", "Demo"}, {"key", "k1"}, {"server", "https://127.0.0.1:9"}});
    test::spit(data / "config.json", j.dump());
  }
  std::string log() const { return test::slurp(data / "uploader.log"); }
  int count(const std::string& s) const {
    std::string l = log();
    int n = 0;
    for (auto at = l.find(s); at != std::string::npos; at = l.find(s, at + 1)) ++n;
    return n;
  }
  bool pageLoaded() const { return count("hívás: init") > 0; }
  int scans() const { return count("hívás: scan"); }
  // The page got "shown" after `before` lists were asked for.
  bool shownSince(int before) const { return scans() > before; }

  // The tray host (and notification server); waits until it owns its names.
  std::unique_ptr<test::Child> startHost(std::vector<std::string> flags = {}) {
    flags.insert(flags.begin(), {kHostScript, hostFile});
    auto h = std::make_unique<test::Child>(kPython, flags, std::map<std::string, std::string>{});
    EXPECT_TRUE(test::eventually(20, [&] { return hostSaw("ready"); }));
    return h;
  }
  std::vector<Json> hostLines() const {
    std::vector<Json> out;
    if (!std::filesystem::exists(hostFile)) return out;
    std::string text = test::slurp(hostFile);
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(Json::parse(text.substr(at, nl - at)));
    return out;
  }
  bool hostSaw(const std::string& key) const {
    for (const auto& l : hostLines())
      if (l.contains(key)) return true;
    return false;
  }
  // The bus name of the item the host holds now, or "".
  std::string item() const {
    std::string name;
    for (const auto& l : hostLines()) {
      if (l.contains("registered")) name = l["registered"];
      if (l.contains("unregistered") && l["unregistered"] == name) name.clear();
    }
    return name;
  }
  // What the host does to the item: "props", "menu", "activate", "click".
  Json act(const std::vector<std::string>& what) {
    std::vector<std::string> args = {kHostScript, "--call", item()};
    args.insert(args.end(), what.begin(), what.end());
    auto r = test::runProgram(kPython, args, "", {}, 30);
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = jsonParse(r.out);
    return j ? *j : Json();
  }
  static bool windowVisible() {
    return test::runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Valdrake Uploader$"}, "", {},
                            30)
               .status == 0;
  }
  static std::string windowId() {
    auto r = test::runProgram("/usr/bin/xdotool", {"search", "--name", "^Valdrake Uploader$"}, "", {}, 30);
    return r.out.substr(0, r.out.find('\n'));
  }
  static void closeWindow() {
    auto r = test::runProgram("/usr/bin/wmctrl", {"-c", "Valdrake Uploader"}, "", {}, 30);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  static void minimiseWindow() {
    auto r = test::runProgram("/usr/bin/xdotool", {"windowminimize", windowId()}, "", {}, 30);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Now and then, on a loaded machine, the window manager fails to open the
  // display at its start ("can't open display") and ends: it gets three tries.
  std::unique_ptr<test::Child> startWm() {
    std::unique_ptr<test::Child> wm;
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      wm = std::make_unique<test::Child>("/usr/bin/matchbox-window-manager",
                                         std::vector<std::string>{"-use_titlebar", "no"},
                                         std::map<std::string, std::string>{});
      up = test::eventually(10, [&] {
        return !wm->wait(0).has_value() && test::runProgram("/usr/bin/wmctrl", {"-m"}, "", {}, 10).status == 0;
      });
    }
    EXPECT_TRUE(up) << "no window manager";
    return wm;
  }
  std::unique_ptr<test::Child> startApp(const std::vector<std::string>& args = {},
                                        const std::string& lang = "C.UTF-8") {
    auto app = std::make_unique<test::Child>(test::binPath("valdrake-uploader"), args, env(lang));
    EXPECT_TRUE(test::eventually(60, [&] { return pageLoaded(); })) << log();
    return app;
  }

  test::TempDir data, runtime, home, scratch;
  std::string hostFile = scratch / "host.jsonl";
};

TEST_F(TrayGui, IconMenuActivateAndQuit) {
  auto host = startHost();
  settings({{"tray", true}});
  auto app = startApp();
  ASSERT_TRUE(test::eventually(20, [&] { return !item().empty(); }));

  Json props = act({"props"});
  EXPECT_EQ(props["Title"], "Valdrake Uploader");
  EXPECT_EQ(props["ToolTip"], (Json{"", "Valdrake Uploader", ""}));
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["ItemIsMenu"], false) << "a left click activates instead of opening the menu";
  EXPECT_EQ(props["Menu"], "/MenuBar");
  ASSERT_FALSE(props["IconPixmap"].empty());
  for (const auto& px : props["IconPixmap"]) EXPECT_EQ(px[2], px[0].get<int>() * px[1].get<int>() * 4);
  EXPECT_EQ(act({"menu"}), (Json{"Open", "Quit"}));

  ASSERT_TRUE(test::eventually(20, [&] { return scans() > 0; })) << log();
  int before = scans();
  act({"activate"});
  EXPECT_TRUE(test::eventually(15, [&] { return shownSince(before); })) << log();
  before = scans();
  act({"click", "Open"});
  EXPECT_TRUE(test::eventually(15, [&] { return shownSince(before); })) << log();

  act({"click", "Quit"});
  auto code = app->wait(20);
  ASSERT_TRUE(code.has_value()) << "Quit ends the program with the tray option on";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(item().empty()) << "no icon left behind";
}

TEST_F(TrayGui, CloseAndMinimiseHideIntoTheTray) {
  auto wm = startWm();
  auto host = startHost();
  settings({{"tray", true}});
  auto app = startApp({}, "hu_HU.UTF-8");
  ASSERT_TRUE(test::eventually(20, [] { return windowVisible(); }));
  ASSERT_TRUE(test::eventually(20, [&] { return !item().empty(); }));
  EXPECT_EQ(act({"menu"}), (Json{"Megnyitás", "Kilépés"}));

  closeWindow();
  EXPECT_TRUE(test::eventually(15, [] { return !windowVisible(); }));
  EXPECT_FALSE(app->wait(1).has_value()) << "still running in the tray";
  int before = scans();
  act({"activate"});
  EXPECT_TRUE(test::eventually(15, [] { return windowVisible(); }));
  EXPECT_TRUE(test::eventually(15, [&] { return shownSince(before); })) << log();

  minimiseWindow();
  EXPECT_TRUE(test::eventually(15, [] { return !windowVisible(); }));
  act({"click", "Megnyitás"});
  EXPECT_TRUE(test::eventually(15, [] { return windowVisible(); }));
  EXPECT_FALSE(app->wait(0).has_value());

  // The host goes away while the window is hidden: the window comes back.
  closeWindow();
  EXPECT_TRUE(test::eventually(15, [] { return !windowVisible(); }));
  host.reset();
  EXPECT_TRUE(test::eventually(15, [] { return windowVisible(); }));
}

// A display of its own (Xvfb) with a window manager that really iconifies,
// each started with a configuration and home of the test's own.
class IconifyingDesktop {
 public:
  explicit IconifyingDesktop(const std::string& wm) {
    xvfb_ = std::make_unique<test::Child>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>\"$0\"",
                                 dir / "display"},
        std::map<std::string, std::string>{});
    if (!test::eventually(30, [&] {
          return std::filesystem::exists(dir / "display") && test::slurp(dir / "display").ends_with("\n");
        }))
      return;
    std::string n = test::slurp(dir / "display");
    display_ = ":" + n.substr(0, n.find('\n'));
    std::filesystem::create_directories(dir / "home");
    std::map<std::string, std::string> env = {{"DISPLAY", display_},
                                              {"HOME", dir / "home"},
                                              {"XDG_CONFIG_HOME", dir / "config"},
                                              {"XDG_DATA_HOME", dir / "data"},
                                              {"XDG_CACHE_HOME", dir / "cache"}};
    if (wm == "openbox") {
      test::spit(dir / "rc.xml", "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"/>\n");
      wm_ = std::make_unique<test::Child>(
          "/usr/bin/openbox", std::vector<std::string>{"--config-file", dir / "rc.xml", "--sm-disable"}, env);
    } else {
      // Without its settings daemon (none is started on the tests' bus) xfwm4
      // keeps its built-in settings.
      wm_ = std::make_unique<test::Child>(
          "/usr/bin/xfwm4", std::vector<std::string>{"--compositor=off", "--sm-client-disable"}, env);
    }
    ready_ = test::eventually(30, [&] { return run("/usr/bin/wmctrl", {"-m"}).status == 0; });
  }
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }
  test::RunResult run(const std::string& exe, const std::vector<std::string>& args) const {
    return test::runProgram(exe, args, "", {{"DISPLAY", display_}}, 30);
  }
  std::string windowId() const {
    auto r = run("/usr/bin/xdotool", {"search", "--name", "^Valdrake Uploader$"});
    return r.out.substr(0, r.out.find('\n'));
  }
  // Mapped as a normal window and viewable: what the user sees.
  bool windowShown() const {
    const std::string id = windowId();
    if (id.empty()) return false;
    return run("/usr/bin/xprop", {"-id", id, "WM_STATE"}).out.find("window state: Normal") != std::string::npos &&
           run("/usr/bin/xwininfo", {"-id", id}).out.find("Map State: IsViewable") != std::string::npos;
  }
  bool windowGone() const {
    const std::string id = windowId();
    return !id.empty() && run("/usr/bin/xwininfo", {"-id", id}).out.find("Map State: IsViewable") == std::string::npos;
  }
  void minimise() const {
    auto r = run("/usr/bin/xdotool", {"windowminimize", windowId()});
    EXPECT_EQ(r.status, 0) << r.err;
  }

 private:
  test::TempDir dir;
  std::string display_;
  bool ready_ = false;
  std::unique_ptr<test::Child> xvfb_, wm_;
};

// Minimised into the tray and brought back, round after round, by each way
// back: the host's left click, the menu's Open, a second start.
TEST_F(TrayGui, MinimisedIntoTheTrayComesBackUnderIconifyingWindowManagers) {
  auto host = startHost();
  settings({{"tray", true}});
  for (const std::string wm : {"openbox", "xfwm4"}) {
    SCOPED_TRACE(wm);
    IconifyingDesktop desk(wm);
    ASSERT_TRUE(desk.ready());
    auto e = env();
    e["DISPLAY"] = desk.display();
    auto app = std::make_unique<test::Child>(test::binPath("valdrake-uploader"), std::vector<std::string>{}, e);
    ASSERT_TRUE(test::eventually(60, [&] { return pageLoaded(); })) << log();
    ASSERT_TRUE(test::eventually(20, [&] { return desk.windowShown(); }));
    ASSERT_TRUE(test::eventually(20, [&] { return !item().empty(); }));
    ASSERT_TRUE(test::eventually(20, [&] { return scans() > 0; })) << log();
    for (const std::string way : {"activate", "Open", "second start", "activate", "Open", "second start"}) {
      SCOPED_TRACE(way);
      int before = scans();
      desk.minimise();
      ASSERT_TRUE(test::eventually(15, [&] { return desk.windowGone(); }));
      EXPECT_FALSE(app->wait(0).has_value()) << "still running in the tray";
      if (way == "activate")
        act({"activate"});
      else if (way == "Open")
        act({"click", "Open"});
      else
        EXPECT_EQ(test::runProgram(test::binPath("valdrake-uploader"), {}, "", e, 30).status, 0);
      ASSERT_TRUE(test::eventually(15, [&] { return shownSince(before); })) << log();
      ASSERT_TRUE(test::eventually(15, [&] { return desk.windowShown(); })) << "the window is back, not an icon";
    }
    act({"click", "Quit"});
    auto code = app->wait(20);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    std::filesystem::remove(data / "uploader.log");
  }
}

// A host that owns its watcher's name before it exports the watcher refuses
// the first registration: the icon counts only once it is taken, so a start
// with --tray keeps the window up instead of hiding it into nothing, and the
// icon comes when the registration is tried again.
TEST_F(TrayGui, AHostThatExportsItsWatcherLateGetsTheIcon) {
  auto wm = startWm();
  auto host = startHost({"--export-late"});
  settings({{"tray", true}});
  auto app = startApp({"--tray"});
  ASSERT_TRUE(test::eventually(20, [&] { return hostSaw("refused"); })) << "the first registration is refused";
  ASSERT_TRUE(test::eventually(20, [&] { return !item().empty(); })) << "tried again, it is taken";
  EXPECT_TRUE(windowVisible()) << "no icon when the start decided: the window stayed up";
  EXPECT_EQ(act({"menu"}), (Json{"Open", "Quit"}));
  closeWindow();
  EXPECT_TRUE(test::eventually(15, [] { return !windowVisible(); }));
  EXPECT_FALSE(app->wait(1).has_value()) << "with the icon taken the close hides";
  act({"activate"});
  EXPECT_TRUE(test::eventually(15, [] { return windowVisible(); }));
}

// A host that takes the registration but does not list the item shows no
// icon: the window neither starts hidden nor hides on close.
TEST_F(TrayGui, AnIconTheHostDoesNotListDoesNotCount) {
  auto wm = startWm();
  auto host = startHost({"--unlisted"});
  settings({{"tray", true}});
  auto app = startApp({"--tray"});
  ASSERT_TRUE(test::eventually(20, [&] { return hostSaw("registered"); }));
  EXPECT_TRUE(test::eventually(20, [] { return windowVisible(); })) << "--tray hides only into a listed icon";
  closeWindow();
  auto code = app->wait(20);
  ASSERT_TRUE(code.has_value()) << "the close ends the program, as without a host";
  EXPECT_EQ(*code, 0);
}

TEST_F(TrayGui, WithTheOptionOffNoIconAndCloseEnds) {
  auto wm = startWm();
  auto host = startHost();
  auto app = startApp();
  ASSERT_TRUE(test::eventually(20, [] { return windowVisible(); }));
  minimiseWindow();
  EXPECT_TRUE(test::eventually(15, [] {
    return test::runProgram("/usr/bin/xprop", {"-id", windowId(), "WM_STATE"}, "", {}, 10).out.find("Iconic") !=
           std::string::npos;
  }));
  EXPECT_FALSE(app->wait(1).has_value());
  EXPECT_FALSE(hostSaw("registered")) << "no icon while the option is off";
  closeWindow();
  auto code = app->wait(20);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST_F(TrayGui, TrayFlagStartsHiddenAndASecondStartBringsItBack) {
  auto host = startHost();
  settings({{"tray", true}});
  auto app = startApp({"--tray"});
  ASSERT_TRUE(test::eventually(20, [&] { return !item().empty(); }));
  EXPECT_FALSE(windowVisible());
  ASSERT_TRUE(test::eventually(20, [&] { return scans() > 0; })) << log();
  int before = scans();
  auto second = test::runProgram(test::binPath("valdrake-uploader"), {}, "", env(), 30);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(test::eventually(15, [] { return windowVisible(); }));
  EXPECT_TRUE(test::eventually(15, [&] { return shownSince(before); })) << log();
}

TEST_F(TrayGui, WithoutAHostTheWindowStaysUntilOneAppears) {
  auto wm = startWm();
  settings({{"tray", true}});
  auto app = startApp({"--tray"});
  EXPECT_TRUE(test::eventually(20, [] { return windowVisible(); })) << "--tray shows the window without a host";
  EXPECT_EQ(count("tálca: nincs tálcakezelő (StatusNotifierWatcher) a munkamenet buszán"), 1) << log();
  minimiseWindow();
  EXPECT_FALSE(app->wait(1).has_value());

  auto host = startHost();
  ASSERT_TRUE(test::eventually(20, [&] { return !item().empty(); })) << "the icon appears with the host";
  act({"activate"});
  EXPECT_TRUE(test::eventually(15, [] { return windowVisible(); }));
  closeWindow();
  EXPECT_TRUE(test::eventually(15, [] { return !windowVisible(); }));
  EXPECT_FALSE(app->wait(1).has_value()) << "with a host the close hides";
}

// The program's helper processes now: the short names of its children.
std::vector<std::string> children(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string list = test::slurp(task.path() / "children");
    for (std::size_t at = 0, end; at < list.size(); at = end + 1) {
      end = list.find(' ', at);
      if (end == std::string::npos) end = list.size();
      std::string comm = test::slurp("/proc/" + list.substr(at, end - at) + "/comm");
      if (!comm.empty()) out.push_back(comm.substr(0, comm.find('\n')));
    }
  }
  return out;
}
bool hasChild(int pid, const std::string& prefix) {
  for (const auto& c : children(pid))
    if (c.starts_with(prefix)) return true;
  return false;
}

// The KiB of a library's pages that this process alone holds resident
// (Private_Clean over the library's mappings in smaps).
long privateCleanKib(int pid, std::string_view library) {
  std::string smaps = test::slurp("/proc/" + std::to_string(pid) + "/smaps");
  long kib = 0;
  bool in = false;
  for (std::size_t at = 0, end; at < smaps.size(); at = end + 1) {
    end = smaps.find('\n', at);
    if (end == std::string::npos) end = smaps.size();
    std::string_view line(smaps.data() + at, end - at);
    if (line.empty()) continue;
    if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'))
      in = line.find(library) != std::string_view::npos;  // a mapping's first line
    else if (in && line.starts_with("Private_Clean:"))
      kib += std::strtol(std::string(line.substr(14)).c_str(), nullptr, 10);
  }
  return kib;
}

// Resting hidden in the tray, the program lets its page go with the web and
// network processes, and gives back the pages of the web engine's code that
// only it held; a second start brings the window back on the signed-in
// main view, and the "shown" sent while the page was still loading reaches it.
TEST_F(TrayGui, RestingHiddenLetsThePageGoAndShowingBringsItBack) {
  auto wm = startWm();
  auto host = startHost();
  settings({{"tray", true}});
  auto e = env();
  e["VALDRAKE_REST_AFTER_MS"] = "500";
  test::Child app(test::binPath("valdrake-uploader"), {"--tray"}, e);
  ASSERT_TRUE(test::eventually(60, [&] { return scans() > 0; })) << log();
  EXPECT_FALSE(windowVisible());
  ASSERT_TRUE(test::eventually(20, [&] {
    return !hasChild(app.pid(), "WebKitWebProces") && !hasChild(app.pid(), "WebKitNetworkP");
  })) << testing::PrintToString(children(app.pid()));
  EXPECT_TRUE(test::eventually(10, [&] { return privateCleanKib(app.pid(), "/libwebkit2gtk-") < 2048; }))
      << privateCleanKib(app.pid(), "/libwebkit2gtk-") << " KiB";
  EXPECT_EQ(count("hívás: init"), 1);

  int before = scans();
  EXPECT_EQ(test::runProgram(test::binPath("valdrake-uploader"), {}, "", e, 30).status, 0);
  EXPECT_TRUE(test::eventually(30, [] { return windowVisible(); }));
  // The page starts afresh, signed in: its start lists the logs, and the
  // "shown" held for it lists them once more, well before the page's own
  // 20-second listing would. A busy machine may take long to start the new
  // web process, so the wait for the start is the longer one.
  ASSERT_TRUE(test::eventually(30, [&] { return count("hívás: init") == 2; })) << log();
  ASSERT_TRUE(test::eventually(10, [&] { return scans() >= before + 2; })) << log();
  EXPECT_TRUE(hasChild(app.pid(), "WebKitWebProces"));
  // A picture of the window come back, as a test artifact, once it has painted.
  usleep(800'000);
  std::filesystem::create_directories(VD_BIN_DIR "/../test-artifacts");
  EXPECT_EQ(test::runProgram("/usr/bin/import", {"-window", "root", VD_BIN_DIR "/../test-artifacts/tray-back.png"}, "",
                             {}, 30)
                .status,
            0);

  // Hidden again, it rests again; the window never went away.
  closeWindow();
  EXPECT_TRUE(test::eventually(20, [&] { return !hasChild(app.pid(), "WebKitWebProces"); }));
  EXPECT_FALSE(app.wait(0.5).has_value());
}

// An item scan uploaded by the automation loop is told through a desktop
// notification, but only while the tray icon is shown.
TEST_F(TrayGui, NotificationsOnlyWhileTheIconShows) {
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "password": "pw"}]})";
    return o;
  }()};
  test::TempDir game;
  const std::string wow = game / "_forever_";
  std::filesystem::create_directories(wow + "/Logs");
  const std::string dir = wow + "/WTF/Account/ACC1/Realm/Kira/SavedVariables";
  std::filesystem::create_directories(dir);
  auto scan = [&](int items) {
    std::string t = "ValdrakeItems = {\n\t[\"items\"] = {\n";
    for (int i = 1; i <= items; ++i) t += "\t\t[\"" + std::to_string(i) + "\"] = {},\n";
    test::spit(dir + "/Valdrake.lua", t + "\t},\n\t[\"done\"] = true,\n}\n");
  };
  auto e = env();
  for (const auto& [k, v] : s.clientEnv()) e[k] = v;
  auto run = [&](bool tray) {
    settings({{"server", s.origin()}, {"wow", wow}, {"tray", tray}});
    auto r = test::runHeadless(data.path(), "[1,\"login\",[\"Aldric\",\"pw\"]]\n", e);
    ASSERT_NE(r.out.find("\"ok\":true"), std::string::npos) << r.out << r.err;
    test::Child app(test::binPath("valdrake-uploader"), {}, e);
    ASSERT_TRUE(test::eventually(60, [&] { return count("tárgy-letapogatás feltöltve") > 0; })) << log();
    ASSERT_TRUE(test::eventually(20, [&] { return scans() > 0; })) << log();
    // A wake queued behind the notification on the window's thread: once the
    // page has got "shown", a notification would have gone out.
    int before = scans();
    EXPECT_EQ(test::runProgram(test::binPath("valdrake-uploader"), {}, "", e, 30).status, 0);
    ASSERT_TRUE(test::eventually(15, [&] { return shownSince(before); })) << log();
    std::filesystem::remove(data / "uploader.log");
  };
  auto host = startHost();

  scan(2);
  run(false);
  scan(3);
  run(true);
  std::vector<Json> notes;
  ASSERT_TRUE(test::eventually(15, [&] {
    notes.clear();
    for (const auto& l : hostLines())
      if (l.contains("notify")) notes.push_back(l["notify"]);
    return !notes.empty();
  }));
  ASSERT_EQ(notes.size(), 1u) << "nothing while the option was off";
  EXPECT_EQ(notes[0], (Json{{"app", "Valdrake Uploader"},
                            {"title", "Valdrake"},
                            {"body", "Item scan uploaded: 3 items."},
                            {"icon", ""},
                            {"image", {48, 48}}}));
}

// The tests' session bus starts no service installed on the machine: a
// notification daemon or tray host started by activation would take the
// names the tests' own host needs.
std::vector<std::string> activatable(const std::string& address) {
  auto r = test::runProgram("/usr/bin/dbus-send",
                            {address.empty() ? "--session" : "--bus=" + address, "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.ListActivatableNames"},
                            "", {}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& line : r.lines())
    if (auto at = line.find("string \""); at != std::string::npos)
      names.push_back(line.substr(at + 8, line.rfind('"') - at - 8));
  return names;
}

TEST(TestBus, StartsNoServiceOfTheMachine) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  EXPECT_EQ(activatable(""), std::vector<std::string>{"org.freedesktop.DBus"})
      << "the tests run on a bus of their own: scripts/test.sh";
}

TEST(TestBus, ItsConfigurationReadsNoServiceFile) {
  // A service file where a standard session bus looks: the user's data folder.
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data/dbus-1/services");
  test::spit(dir / "data/dbus-1/services/org.valdrake.TestProbe.service",
             "[D-BUS Service]\nName=org.valdrake.TestProbe\nExec=/usr/bin/touch " + (dir / "started") + "\n");
  const std::string address = "unix:path=" + (dir / "bus");
  test::Child bus("/usr/bin/dbus-daemon",
                  {"--config-file=" VD_SOURCE_DIR "/tests/support/session-bus.conf", "--nofork", "--address=" + address},
                  {{"XDG_DATA_HOME", dir / "data"}, {"HOME", dir.path()}});
  ASSERT_TRUE(test::eventually(10, [&] { return std::filesystem::exists(dir / "bus"); }));
  EXPECT_EQ(activatable(address), std::vector<std::string>{"org.freedesktop.DBus"});
  auto ping = test::runProgram("/usr/bin/dbus-send",
                               {"--bus=" + address, "--print-reply", "--dest=org.valdrake.TestProbe", "/",
                                "org.freedesktop.DBus.Peer.Ping"},
                               "", {}, 30);
  EXPECT_NE(ping.status, 0);
  EXPECT_NE(ping.err.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << ping.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

}  // namespace
}  // namespace vd
