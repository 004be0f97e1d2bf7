// The real window under a display (Xvfb in the test run): the page loads, the
// bridge answers, a second start wakes the first. The settings name a saved
// user and a server that refuses connections: the page then shows the main
// view offline and lists the logs, so every step leaves a call in the log.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    test::spit(data / "config.json", R"({"user": "Demo", "key": "k1", "server": "https://127.0.0.1:9", "uploaded": {}})");
  }
  std::size_t scans() const {
    std::string l = log();
    std::size_t n = 0;
    for (auto at = l.find("hívás: scan []"); at != std::string::npos; at = l.find("hívás: scan []", at + 1)) ++n;
    return n;
  }
  std::map<std::string, std::string> env() const {
    return {{"VALDRAKE_DATA_DIR", data.path()}, {"XDG_RUNTIME_DIR", runtime.path()}, {"HOME", home.path()},
            {"LANG", "C.UTF-8"}};
  }
  std::string log() const { return test::slurp(data / "uploader.log"); }
  bool logHas(const std::string& s) const { return log().find(s) != std::string::npos; }

  test::TempDir data, runtime, home;
};

TEST_F(Gui, PageLoadsAndTheBridgeAnswers) {
  test::Child app(test::binPath("valdrake-uploader"), {}, env());
  ASSERT_TRUE(app.started());
  // init, then (its answer: an offline user) the list.
  ASSERT_TRUE(test::eventually(60, [&] { return logHas("hívás: init []") && scans() >= 1; })) << log();
  EXPECT_TRUE(logHas("indul: Valdrake Uploader 1.0, tálcán=false, wow=\"\", belépve=true, feltöltött=0, "
                     "dllguard=false"));
  // Keep a picture of the window as a test artifact.
  usleep(800'000);
  std::filesystem::create_directories(VD_BIN_DIR "/../test-artifacts");
  std::string shot = VD_BIN_DIR "/../test-artifacts/gui-window.png";
  auto r = test::runProgram("/usr/bin/import", {"-window", "root", shot}, "", {});
  EXPECT_EQ(r.status, 0) << r.err;
  app.terminate();
  EXPECT_TRUE(app.wait(15).has_value());
}

TEST_F(Gui, SecondStartWakesTheFirstAndTouchesNothing) {
  test::Child first(test::binPath("valdrake-uploader"), {"--tray"}, env());
  ASSERT_TRUE(test::eventually(60, [&] { return scans() >= 1; })) << log();
  std::string before = log();
  std::size_t scansBefore = scans();

  test::TempDir otherData;
  auto e = env();
  e["VALDRAKE_DATA_DIR"] = otherData.path();
  auto second = test::runProgram(test::binPath("valdrake-uploader"), {}, "", e, 30);
  EXPECT_EQ(second.status, 0);
  EXPECT_FALSE(std::filesystem::exists(otherData / "uploader.log"));
  EXPECT_FALSE(std::filesystem::exists(otherData / "config.json"));
  // The running copy comes to the front and tells the page "shown": the page lists the logs again.
  EXPECT_TRUE(test::eventually(15, [&] { return scans() > scansBefore; })) << log();
  EXPECT_EQ(log().find("indul:", before.find("indul:") + 1), std::string::npos) << "one start line only";
}

TEST_F(Gui, UpdatedWaitsForTheEarlierCopy) {
  // Play the earlier copy by holding the per-user lock ourselves.
  int fd = open((runtime / "valdrake-uploader.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  test::Child later(test::binPath("valdrake-uploader"), {"--updated"}, env());
  usleep(1'500'000);
  EXPECT_FALSE(later.wait(0).has_value()) << "still waiting";
  EXPECT_FALSE(logHas("indul:"));
  close(fd);  // the earlier copy ends
  EXPECT_TRUE(test::eventually(20, [&] { return logHas("indul:"); })) << log();
}

TEST_F(Gui, UpdatedGivesUpAfterTwentySeconds) {
  int fd = open((runtime / "valdrake-uploader.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  test::Child later(test::binPath("valdrake-uploader"), {"--updated"}, env());
  EXPECT_FALSE(later.wait(17).has_value());
  auto code = later.wait(10);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(std::filesystem::exists(data / "uploader.log"));
  close(fd);
}

TEST(GuiWithoutDisplay, EndsCleanly) {
  test::TempDir data, runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  auto r = test::runProgram(test::binPath("valdrake-uploader"), {}, "",
                            {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"VALDRAKE_DATA_DIR", data.path()},
                             {"XDG_RUNTIME_DIR", runtime.path()}},
                            60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vd
