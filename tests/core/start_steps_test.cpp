/*
 * Tests the start-up steps: the window size worked out from the design size, the screen's DPI and
 * the free frame, the command-line flags, the data folder taken from the environment, and the
 * DLL-guard marker. The DataDir helper points the data folder at a temporary one for each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/datadir.h"
#include "core/files.h"
#include "core/os.h"
#include "core/start_steps.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

using test::DataDir;
using test::slurp;
using test::spit;

TEST(Startup, WinSize) {
  struct Case {
    int w, h, dpi, fw, fh, ww, wh;
  };
  // The expected sizes fit scaling by dpi/96 and then capping each side at nine tenths of the
  // frame. For example, 900x700 at 144 dpi gives 1350x1050, and the height is cut to 915 because
  // 1017*0.9 is 915.3. A dpi of 0 is read as 96, and a frame of 0x0 sets no cap.
  const Case cases[] = {
      {900, 700, 144, 1920, 1017, 1350, 915}, {640, 520, 144, 1920, 1017, 960, 780},
      {900, 700, 96, 1366, 705, 900, 634},    {640, 520, 96, 1366, 705, 640, 520},
      {900, 700, 0, 800, 600, 720, 540},      {900, 700, 192, 0, 0, 1800, 1400},
  };
  for (const auto& c : cases) {
    Size s = winSize(c.w, c.h, c.dpi, c.fw, c.fh);
    EXPECT_EQ(s.width, c.ww) << c.w << "x" << c.h << "@" << c.dpi;
    EXPECT_EQ(s.height, c.wh) << c.w << "x" << c.h << "@" << c.dpi;
  }
}

TEST(Startup, Flags) {
  struct Case {
    std::vector<std::string> args;
    bool updated, tray;
  };
  // Only the exact spellings "--tray" and "--updated" count, in any position and even when
  // repeated. Other case, a single dash, an "=value" suffix or a bare word do not.
  const Case cases[] = {
      {{}, false, false},
      {{"--tray", "--tray", "--whatever"}, false, true},
      {{"x", "--updated"}, true, false},
      {{"--Tray", "-tray", "--updated=1", "tray"}, false, false},
  };
  for (const auto& c : cases) {
    Flags f = parseFlags(c.args);
    EXPECT_EQ(f.updated, c.updated);
    EXPECT_EQ(f.tray, c.tray);
  }
}

// A data folder named in the environment with "ő" and "ű" is used whole: on
// Windows the narrow environment holds only the ANSI code page's form.
TEST(Startup, DataFolderFromTheEnvironmentKeepsNamesWhole) {
  DataDir dd;  // puts the old value back at the end
  // The folder name is given as UTF-8 bytes so the test does not depend on how the source file is
  // encoded.
  const std::string dir = test::mkdirs(dd.file("Gy\xC5\x91z\xC5\x91 \xC3\xBCr\xC5\xB1"));
  test::setEnv("VALDRAKE_DATA_DIR", dir);
  EXPECT_EQ(os::envVar("VALDRAKE_DATA_DIR"), dir);
  EXPECT_EQ(cfgDir(), dir);
  // replaceFile returns false when there is no error; the file must then appear in the folder
  // named by the environment.
  ASSERT_FALSE(replaceFile(dataPath("config.json"), "{}"));
  EXPECT_EQ(slurp(joinPath(dir, "config.json")), "{}");
  // A variable that is not set reads as an empty string.
  EXPECT_EQ(os::envVar("VALDRAKE_NO_SUCH_SETTING"), "");
}

TEST(Startup, DllGuardMarkerFromADeadStartTurnsStrictLoadingOff) {
  DataDir dd;
  // A pending marker means the last start with strict loading never reached the window.
  spit(dd.file("dllguard.pending"), "");
  auto cfg = Config::loadCfg();
  // Finding that marker turns strict loading off: the setting is saved to config.json, the marker
  // is removed and a line is logged.
  EXPECT_FALSE(dllGuard(*cfg));
  EXPECT_TRUE(cfg->NoDllGuard());
  EXPECT_FALSE(std::filesystem::exists(dd.file("dllguard.pending")));
  EXPECT_NE(slurp(dd.file("config.json")).find("\"noDllGuard\": true"), std::string::npos);
  EXPECT_NE(slurp(dd.file("uploader.log"))
                .find("az előző indulás a szigorú DLL-betöltéssel nem jutott el a felületig: a szigorú mód kikapcsolva"),
            std::string::npos);
}

TEST(Startup, DllGuardWritesNoMarkerWhereStrictLoadingDoesNotExist) {
  // Windows has the switch: its marker states are tested there (tests/windows).
  if (os::strictLoadingAvailable()) GTEST_SKIP() << "this system has strict library loading";
  DataDir dd;
  auto cfg = Config::loadCfg();
  EXPECT_FALSE(dllGuard(*cfg));
  EXPECT_FALSE(std::filesystem::exists(dd.file("dllguard.pending")));
  // Where strict loading does not exist, the guard writes nothing, not even a default config.
  EXPECT_FALSE(std::filesystem::exists(dd.file("config.json")));
}

}  // namespace
}  // namespace vd
