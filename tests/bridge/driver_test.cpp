// The headless driver as a black box: calls in, page scripts out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

TEST(Driver, AnswersAndLogs) {
  test::TempDir data;
  // One input line is one call or driver command. An unknown job named by "!tick" still lets the
  // program exit with status 0.
  auto r = test::runHeadless(data.path(), "[7,\"nosuch\",[]]\n[0,\"log\",[\"hello\"]]\n!wait\n!tick nosuchjob\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.lines();
  // The results are compared as a set, since the two calls may be answered in either order.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{R"(window.__res(7,{"error":"unknown method nosuch"}))", "window.__res(0,true)"}));
  std::string log = test::slurp(data / "uploader.log");
  // An unknown call is logged with its args, and the text given to "log" is written to the log,
  // but the "log" call itself is never logged.
  EXPECT_NE(log.find("hívás: nosuch []"), std::string::npos);
  EXPECT_NE(log.find("felület: hello"), std::string::npos);
  EXPECT_EQ(log.find("hívás: log"), std::string::npos);
}

// The copied program sits next to portable.txt. Its data then goes to the folder beside it, even
// though VALDRAKE_DATA_DIR names another folder, so the marker takes precedence over the variable.
TEST(Driver, PortableModeKeepsEverythingBesideTheProgram) {
  test::TempDir dir;
  const std::string exe = dir / ("valdrake-headless" VD_EXE_SUFFIX);
  std::filesystem::copy_file(test::binPath("valdrake-headless" VD_EXE_SUFFIX), exe);
  test::spit(dir / "portable.txt", "");
  test::TempDir elsewhere;
  auto r = test::runProgram(exe, {}, "[0,\"log\",[\"p\"]]\n", {{"VALDRAKE_DATA_DIR", elsewhere.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(test::slurp(dir / "ValdrakeUploader-data/uploader.log").find("felület: p"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "uploader.log"));

  // Without the marker the very next start is back in the per-user folder.
  std::filesystem::remove(dir / "portable.txt");
  // Without the marker the same program honours VALDRAKE_DATA_DIR again.
  r = test::runProgram(exe, {}, "[0,\"log\",[\"q\"]]\n", {{"VALDRAKE_DATA_DIR", elsewhere.path()}});
  EXPECT_NE(test::slurp(elsewhere / "uploader.log").find("felület: q"), std::string::npos);
}

TEST(Driver, PerUserFolderUnderXdgConfigHome) {
  test::TempDir home;
  std::filesystem::create_directories(home / "BrackwenUploader");
  // With VALDRAKE_DATA_DIR empty, the log goes into the folder made ahead of time under
  // XDG_CONFIG_HOME.
  auto r = test::runProgram(test::binPath("valdrake-headless"), {}, "[0,\"log\",[\"x\"]]\n",
                            {{"VALDRAKE_DATA_DIR", ""}, {"XDG_CONFIG_HOME", home.path()}});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(test::slurp(home / "BrackwenUploader/uploader.log").find("felület: x"), std::string::npos);
}

TEST(Driver, InterfaceLanguageFromTheLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    bool hu;
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG, and empty ones are skipped. "hu" counts with
  // or without a territory, an encoding or an "@" modifier, but "hux" does not. C.UTF-8 in LC_ALL
  // gives false even though every other variable is Hungarian.
  const Case cases[] = {
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "hu_HU.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "hu"}}, true},
      {{{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "hu_HU.UTF-8"}, {"LANG", "hu_HU.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "hu_HU@euro"}, {"LANG", "en_GB.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "en_US.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "hux_XX"}}, false},
  };
  for (const auto& c : cases) {
    test::TempDir data;
    // The game folder points nowhere, and HOME below points at the temporary folder, so init
    // answers from these files alone.
    test::spit(data / "config.json", R"({"wow": "/nonexistent"})");
    auto env = c.env;
    env["HOME"] = data.path();
    auto r = test::runHeadless(data.path(), "[1,\"init\",[]]\n", env);
    EXPECT_NE(r.out.find(c.hu ? "\"hu\":true" : "\"hu\":false"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace vd
