// The tray's rules on the headless platform, whose port records what the
// desktop would have been asked to do.
#include <gtest/gtest.h>

#include <atomic>

#include "core/files.h"
#include "core/json.h"
#include "platform/headless/headless_tray.h"
#include "shell/tray.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

// Each test gets its own data folder with the port's record file in it. TearDown clears both
// environment switches, so a test that sets the no-host one does not carry it into the next.
class TrayRules : public ::testing::Test {
 protected:
  // SetUp runs after the member initialisers, so record already names the file inside data.
  void SetUp() override { test::setEnv("VALDRAKE_SHELL_RECORD", record); }
  void TearDown() override {
    test::unsetEnv("VALDRAKE_SHELL_RECORD");
    test::unsetEnv("VALDRAKE_NO_TRAY_HOST");
  }
  // Makes the port and installs the tray; the option and the shown count
  // are the test's to change.
  void install() {
    port = std::make_unique<HeadlessTrayPort>();
    // The option callback reads the atomic on every call, so setting option later changes how
    // close and minimise are handled. The last callback counts each time the window is shown.
    tray.install(
        *port, [this] { return option.load(); }, [] { return trayLabels(false); }, [this] { ++shownEvents; });
  }
  // Reads the record as one JSON object per newline-terminated line. A missing file gives an empty
  // list, and any text after the last newline is not parsed.
  std::vector<Json> recorded() {
    std::vector<Json> out;
    std::string text = entryExists(record) ? test::slurp(record) : "";
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(Json::parse(text.substr(at, nl - at)));
    return out;
  }

  test::DataDir data;
  std::string record = data.file("shell.jsonl");
  std::unique_ptr<HeadlessTrayPort> port;
  Tray tray;
  std::atomic<bool> option{true};
  int shownEvents = 0;
};

const Json iconOn = {{"icon", true}, {"tip", "Valdrake Uploader"}, {"menu", {"Open", "Quit"}}};
const Json iconOff = {{"icon", false}};
const Json hidden = {{"window", "hidden"}};

TEST_F(TrayRules, NothingBeforeInstall) {
  tray.icon(true);
  tray.notify("t", "x");
  EXPECT_FALSE(tray.shown());
  EXPECT_FALSE(tray.onClose());
  EXPECT_TRUE(recorded().empty());
}

TEST_F(TrayRules, IconAddedOnceAndNotificationsOnlyWhileShown) {
  install();
  tray.notify("before", "the icon");
  tray.icon(true);
  tray.icon(true);
  EXPECT_TRUE(tray.shown());
  // The title and text are sent at 70 and 300 characters. The record below holds 63 and 255, so
  // the notification is cut to those lengths.
  tray.notify(std::string(70, 'T'), std::string(300, 'x'));
  tray.icon(false);
  tray.notify("after", "the icon");
  EXPECT_FALSE(tray.shown());
  EXPECT_EQ(recorded(), (std::vector<Json>{
                            iconOn,
                            {{"notify", {{"title", std::string(63, 'T')}, {"text", std::string(255, 'x')}}}},
                            iconOff,
                        }));
}

TEST_F(TrayRules, CloseAndMinimiseHideWhileTheOptionIsOn) {
  install();
  EXPECT_TRUE(tray.onClose());
  EXPECT_TRUE(tray.onMinimize());
  tray.showWindow();
  EXPECT_EQ(shownEvents, 1);
  // install itself records the icon. Close and minimise each record a hide, and showWindow records
  // one show.
  EXPECT_EQ(recorded(), (std::vector<Json>{iconOn, hidden, hidden, {{"window", "shown"}}}));
  EXPECT_TRUE(tray.shown()) << "the icon stays";

  // With the option off, neither call hides the window and the icon is removed, which is recorded
  // as iconOff.
  option = false;
  EXPECT_FALSE(tray.onMinimize()) << "minimises as usual";
  EXPECT_FALSE(tray.onClose()) << "the close goes through";
  EXPECT_FALSE(tray.shown());
  EXPECT_EQ(recorded().back(), iconOff);
}

TEST_F(TrayRules, AWindowHiddenInTheTrayComesBackWhenTheHostGoes) {
  install();
  tray.hostChanged(false);  // nothing hidden: nothing to do
  EXPECT_TRUE(tray.onClose());
  // The host leaving shows the window again, once, only because onClose hid it. The repeated
  // hostChanged(false) adds nothing.
  tray.hostChanged(true);
  tray.hostChanged(false);
  EXPECT_EQ(shownEvents, 1);
  tray.hostChanged(false);
  EXPECT_EQ(recorded(), (std::vector<Json>{iconOn, hidden, {{"window", "shown"}}}));
}

TEST_F(TrayRules, QuitEndsEvenWithTheOptionOn) {
  install();
  tray.icon(true);
  tray.quit();
  EXPECT_FALSE(tray.onClose());
  EXPECT_EQ(recorded(), (std::vector<Json>{iconOn, iconOff, {{"window", "closed"}}}));
}

// The switch is set before install, so there is no tray host from the start. The record shows the
// icon added and removed, with no hide and no notification, while shown() still reports true.
TEST_F(TrayRules, WithoutAHostTheWindowNeverHides) {
  test::setEnv("VALDRAKE_NO_TRAY_HOST", "1");
  install();
  tray.hideWindow();  // a start with --tray
  EXPECT_FALSE(tray.onMinimize());
  tray.notify("no", "host");
  EXPECT_TRUE(tray.shown()) << "shown() follows what was asked";
  EXPECT_FALSE(tray.onClose());
  EXPECT_EQ(recorded(), (std::vector<Json>{iconOn, iconOff}));
  tray.icon(true);
  std::string log = test::slurp(data.file("uploader.log"));
  const std::string why = "tálca: nincs tálcakezelő (StatusNotifierWatcher) a munkamenet buszán";
  ASSERT_NE(log.find(why), std::string::npos) << log;
  // Searching again past the first hit checks that the reason was logged only once, even though
  // icon(true) was asked again.
  EXPECT_EQ(log.find(why, log.find(why) + 1), std::string::npos) << "said once";
}

}  // namespace
}  // namespace vd
