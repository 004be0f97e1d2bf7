// The start sequence as the program runs it (tests/app/start_probe.cpp: the
// real sequence, a window without display), on Linux and under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/os.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string flag(bool b) { return b ? "true" : "false"; }

TEST(Start, SettingsStartLineWindowPageTrayAndTheFirstCall) {
  test::TempDir data;
  test::spit(data / "config.json", R"({"tray": true, "uploaded": {"a.txt": "10:20", "b.txt": "11:21"}})");
  auto r = test::runProgram(test::binPath("start_probe"), {"--tray", "x", "--tray"}, "[1,\"init\",[]]\n",
                            {{"VALDRAKE_DATA_DIR", data.path()}, {"VALDRAKE_SHELL_RECORD", data / "shell.jsonl"}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.lines();
  ASSERT_GE(lines.size(), 4u) << r.out;
  // 900 x 700 and 640 x 520 at 144 dpi on a 1920 x 1017 screen.
  EXPECT_EQ(lines[0], "window Valdrake Uploader 1350x915 min 960x780");
  EXPECT_EQ(lines[1].rfind("page ", 0), 0u);
  EXPECT_GT(std::stoul(lines[1].substr(5)), 1000u);
  // --tray with the option on: hidden behind the icon.
  EXPECT_EQ(lines[2], "run hidden=true");
  EXPECT_EQ(lines[3].rfind("window.__res(1,{", 0), 0u) << lines[3];

  std::string log = test::slurp(data / "uploader.log");
  bool strict = os::strictLoadingAvailable();
  EXPECT_NE(log.find("indul: Valdrake Uploader 1.0, tálcán=true, wow=\"\", belépve=false, feltöltött=2, dllguard=" +
                     flag(strict) + "\n"),
            std::string::npos)
      << log;
  // The page came up: a start under strict loading leaves no marker.
  EXPECT_FALSE(std::filesystem::exists(data / "dllguard.pending"));
  EXPECT_EQ(test::slurp(data / "shell.jsonl"),
            "{\"icon\":true,\"menu\":[\"Open\",\"Quit\"],\"tip\":\"Valdrake Uploader\"}\n"
            "{\"window\":\"hidden\"}\n"
            "{\"icon\":false}\n");
}

TEST(Start, AViewThatCannotBeMadeRestartsOnceWithoutStrictLoadingThenTellsTheUser) {
  test::TempDir data, notes;
  std::string note = notes / "note";
  auto r = test::runProgram(test::binPath("start_probe"), {"--tray"}, "",
                            {{"VALDRAKE_DATA_DIR", data.path()}, {"VD_PROBE_NO_VIEW", "1"}, {"VD_PROBE_NOTE", note}});
  ASSERT_EQ(r.status, 0) << r.err;
  // Where there is strict loading the restarted copy tells the user, once it
  // has waited for this one to end.
  ASSERT_TRUE(test::eventually(60, [&] { return std::filesystem::exists(note); }));
  EXPECT_EQ(test::slurp(note), "engine missing hu=" + flag(os::uiLanguageHungarian()) + "\n");

  std::string log = test::slurp(data / "uploader.log");
  const std::string restart = "a WebView2 nem indult a szigorú DLL-betöltéssel: újraindítás nélküle";
  if (os::strictLoadingAvailable()) {
    EXPECT_EQ(count(log, restart), 1u) << log;
    EXPECT_EQ(count(log, "indul: Valdrake Uploader 1.0, tálcán=true"), 2u) << log;
    EXPECT_NE(log.find("dllguard=true\n"), std::string::npos) << log;
    EXPECT_NE(log.find("az előző indulás a szigorú DLL-betöltéssel nem jutott el a felületig"), std::string::npos);
    EXPECT_NE(test::slurp(data / "config.json").find("\"noDllGuard\": true"), std::string::npos);
  } else {
    EXPECT_EQ(count(log, restart), 0u) << log;
    EXPECT_EQ(count(log, "indul: Valdrake Uploader 1.0, tálcán=true"), 1u) << log;
  }
  // Every copy has ended: the single-instance lock is free again.
  EXPECT_TRUE(os::singleInstance(std::chrono::seconds(20), nullptr));
}

}  // namespace
}  // namespace vd
