// setTray and setAutostart through the headless driver: answers, settings,
// the autostart entry and the icon, as tables of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/json.h"
#include "shell/autostart.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

// The records the shell writes to VALDRAKE_SHELL_RECORD when asked to show or drop the icon. Every
// case that turns the tray on at any point expects both, with the off record last even when the
// tray stays on.
const Json iconOn = {{"icon", true}, {"tip", "Valdrake Uploader"}, {"menu", {"Open", "Quit"}}};
const Json iconOff = {{"icon", false}};

// Each Shell owns two fresh folders: one for the data and one used as XDG_CONFIG_HOME, so the
// autostart entry lands under its autostart subfolder.
struct Shell {
  test::TempDir data, config;
  std::string entry() const { return config / "autostart/valdrake-uploader.desktop"; }
  std::string record() const { return data / "shell.jsonl"; }

  // One call per element, each finished before the next; the answers by id.
  std::map<int, Json> run(const std::vector<std::string>& calls, const std::string& exe = "") {
    std::string input;
    // A "!wait" line after each call makes the driver finish that call before it reads the next
    // one.
    for (const auto& c : calls) input += c + "\n!wait\n";
    // The locale is fixed here so that the outcome does not depend on the caller's environment.
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config.path()},
                                              {"VALDRAKE_SHELL_RECORD", record()},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", ""},
                                              {"LC_MESSAGES", ""}};
    // The headless driver takes the data folder as an argument. A copied binary gets it through
    // VALDRAKE_DATA_DIR instead, which the lambda adds to a copy of env.
    test::RunResult r = exe.empty() ? test::runHeadless(data.path(), input, env)
                                    : test::runProgram(exe, {}, input, [&] {
                                        env["VALDRAKE_DATA_DIR"] = data.path();
                                        return env;
                                      }());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, Json> out;
    // The answers come as lines such as window.__res(1,{"tray":true}). The prefix and the final
    // ")" are stripped, the text is split at the first comma, and this gives id 1 and the JSON.
    // Lines without the prefix are skipped.
    const std::string res = "window.__res(";
    for (const auto& js : r.lines()) {
      if (js.rfind(res, 0) != 0) continue;
      std::string inner = js.substr(res.size(), js.size() - res.size() - 1);
      auto comma = inner.find(',');
      out[std::stoi(inner.substr(0, comma))] = Json::parse(inner.substr(comma + 1));
    }
    return out;
  }
  std::vector<Json> recorded() const {
    std::vector<Json> out;
    // A missing record file means the desktop was never asked anything.
    if (!fs::exists(record())) return out;
    std::string text = test::slurp(record());
    // One JSON value is read per newline-ended line. A last line without a newline is not read.
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(Json::parse(text.substr(at, nl - at)));
    return out;
  }
  Json settings() const { return Json::parse(test::slurp(data / "config.json")); }
  std::string log() const { return test::slurp(data / "uploader.log"); }
};

TEST(ShellCommands, TrayAndAutostartTable) {
  struct Case {
    const char* name;
    Json start;         // config.json before
    bool entryBefore;   // an autostart entry exists before
    std::vector<std::string> calls;
    std::vector<Json> answers;
    bool tray, autostart, entryAfter;
    std::vector<Json> icon;  // what the desktop was asked, start and end included
  };
  // The calls use ids from 1, and answers[i] is compared with id i+1. A missing id comes back from
  // the map as a default Json, so the comparison fails.
  const Case cases[] = {
      {"autostart on with the tray off forces the tray on",
       Json::object(),
       false,
       {R"([1,"setAutostart",["1"]])"},
       {{{"ok", true}, {"tray", true}, {"autostart", true}}},
       true,
       true,
       true,
       {iconOn, iconOff}},
      {"autostart off keeps the tray, twice",
       {{"tray", true}, {"autostart", true}},
       true,
       {R"([1,"setAutostart",["0"]])", R"([2,"setAutostart",[]])"},
       {{{"ok", true}, {"tray", true}, {"autostart", false}}, {{"ok", true}, {"tray", true}, {"autostart", false}}},
       true,
       false,
       false,
       {iconOn, iconOff}},
      {"autostart off with the tray off",
       Json::object(),
       false,
       {R"([1,"setAutostart",["0"]])"},
       {{{"ok", true}, {"tray", false}, {"autostart", false}}},
       false,
       false,
       false,
       {}},
      {"tray off clears autostart and its entry",
       {{"tray", true}, {"autostart", true}},
       true,
       {R"([1,"setTray",["0"]])"},
       {{{"tray", false}, {"autostart", false}}},
       false,
       false,
       false,
       {iconOn, iconOff}},
      {"tray on twice adds the icon once",
       Json::object(),
       false,
       {R"([1,"setTray",["1"]])", R"([2,"setTray",["1"]])"},
       {{{"tray", true}, {"autostart", false}}, {{"tray", true}, {"autostart", false}}},
       true,
       false,
       false,
       {iconOn, iconOff}},
      {"only the text 1 counts as on",
       {{"tray", true}},
       false,
       {R"([1,"setTray",[true]])", R"([2,"setAutostart",[1]])"},
       {{{"tray", false}, {"autostart", false}}, {{"ok", true}, {"tray", false}, {"autostart", false}}},
       false,
       false,
       false,
       {iconOn, iconOff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell s;
    test::spit(s.data / "config.json", c.start.dump());
    if (c.entryBefore) {
      fs::create_directories(s.config / "autostart");
      // A stub entry is enough: entryAfter false then shows that the call removed it.
      test::spit(s.entry(), "[Desktop Entry]\n");
    }
    auto answers = s.run(c.calls);
    for (std::size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(answers[static_cast<int>(i + 1)], c.answers[i]);
    Json cfg = s.settings();
    // A key missing from config.json counts as off.
    EXPECT_EQ(cfg.value("tray", false), c.tray);
    EXPECT_EQ(cfg.value("autostart", false), c.autostart);
    EXPECT_EQ(fs::exists(s.entry()), c.entryAfter);
    // The records must match in order, so a second setTray on must not add a second icon.
    EXPECT_EQ(s.recorded(), c.icon);
  }
}

TEST(ShellCommands, UnwritableAutostartFolderKeepsTheSettings) {
  Shell s;
  const std::string before = R"({"tray": true})";
  test::spit(s.data / "config.json", before);
  // A plain file where the autostart folder belongs makes writing the entry fail.
  test::spit(s.config / "autostart", "a file where the folder belongs");
  auto answers = s.run({R"([1,"setAutostart",["1"]])"});
  // The tray stays as it was, and autostart reads back false, as it was before.
  EXPECT_EQ(answers[1], (Json{{"ok", false}, {"tray", true}, {"autostart", false}}));
  EXPECT_EQ(test::slurp(s.data / "config.json"), before) << "not saved again";
  // The log names the temporary file the entry is written through, followed by the system's error
  // text.
  const std::string want = "indítás a Windows-szal: open " + s.entry() + ".tmp: Not a directory\n";
  EXPECT_NE(s.log().find(want), std::string::npos) << s.log();

  // Off cannot fail: there is no entry to remove.
  answers = s.run({R"([2,"setAutostart",["0"]])"});
  EXPECT_EQ(answers[2], (Json{{"ok", true}, {"tray", true}, {"autostart", false}}));
}

TEST(ShellCommands, EntryStartsTheProgramHiddenAndValidates) {
  // A program folder whose name needs every kind of quoting Exec knows.
  test::TempDir root;
  const std::string dir = root / "Valdrake \"Up\" $HOME `x` 100% \\ dir";
  fs::create_directories(dir);
  const std::string exe = dir + "/valdrake-headless";
  // A copy of the binary is used, so the entry must quote this folder's path.
  fs::copy_file(test::binPath("valdrake-headless"), exe);
  Shell s;
  auto answers = s.run({R"([1,"setAutostart",["1"]])"}, exe);
  ASSERT_EQ(answers[1], (Json{{"ok", true}, {"tray", true}, {"autostart", true}}));

  const std::string text = test::slurp(s.entry());
  const std::string exec = "Exec=env \"" + root.path() +
                           "/Valdrake \\\\\"Up\\\\\" \\\\$HOME \\\\`x\\\\` 100%% \\\\\\\\ dir/valdrake-headless\" --tray\n";
  EXPECT_NE(text.find(exec), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  // The icon by its theme name, the same as the entry's id.
  EXPECT_NE(text.find("\nIcon=valdrake-uploader\n"), std::string::npos) << text;
  // The temporary file must not be left behind once the entry is written.
  EXPECT_FALSE(fs::exists(s.entry() + ".tmp"));

  auto v = test::runProgram("/usr/bin/desktop-file-validate", {s.entry()}, "");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  // The validator must print nothing at all, not even hints.
  EXPECT_EQ(v.out + v.err, "");
}

TEST(AutostartEntry, RefusesPathsNoEntryCanHold) {
  EXPECT_TRUE(autostartEntry("/opt/v\xC5\x91/valdrake-uploader").has_value());
  // The entry refuses an empty path, bytes that are not UTF-8, and control characters. A newline
  // would start a new key line in the entry, such as a second Exec.
  for (const std::string bad : {"", "/opt/\xFF/valdrake-uploader", "/opt/a\nExec=evil/valdrake-uploader",
                                "/opt/a\tb/valdrake-uploader"})
    EXPECT_FALSE(autostartEntry(bad).has_value()) << bad;
}

}  // namespace
}  // namespace vd
