// Every input kept from fuzzing the package installer, the manifest reader,
// the combat log searches, the log names and page paths from the page (and
// every seed of theirs) through the fuzz targets' own invariant checks, so a
// fixed fault stays fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/log_invariants.h"
#include "fuzz/name_invariants.h"
#include "fuzz/update_invariants.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

// Every kept input goes through every check, as in the SavedVariables
// replay: an input that broke one target is a good test of the others too.
std::vector<fs::path> inputs() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path root = fs::path(VD_SOURCE_DIR) / "fuzz";
  for (const auto& e : fs::recursive_directory_iterator(root / "corpus-regressions", ec))
    if (e.is_regular_file()) out.push_back(e.path());
  for (const char* seeds : {"pkg", "log", "manifest", "names", "places"})
    for (const auto& e : fs::directory_iterator(root / "seeds" / seeds, ec))
      if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzRegressions, PlacePkg) {
  test::DataDir data;  // the install writes its log line there
  test::TempDir work;
  auto files = inputs();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_EQ(fuzz::checkPlace(test::slurp(f.string()), work / "w"), "") << f;
}

TEST(FuzzRegressions, ParseManifest) {
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkManifest(test::slurp(f.string())), "") << f;
}

TEST(FuzzRegressions, ScanLog) {
  test::TempDir work;
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkScan(test::slurp(f.string()), work.path()), "") << f;
}

TEST(FuzzRegressions, NewPart) {
  test::TempDir work;
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkNewPart(test::slurp(f.string()), work.path()), "") << f;
}

TEST(FuzzRegressions, ListedName) {
  test::TempDir work;
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkListedName(test::slurp(f.string()), work.path()), "") << f;
}

TEST(FuzzRegressions, OpenPath) {
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkOpenPath(test::slurp(f.string())), "") << f;
}

TEST(FuzzRegressions, ScanPlaces) {
  test::TempDir work;
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkManyPlaces(test::slurp(f.string()), work.path()), "") << f;
}

// The seeds reach an install that succeeds and one refused for each reason
// the installer has, so the checks above look at both outcomes.
TEST(FuzzRegressions, SeedsInstallAndRefuse) {
  test::DataDir data;
  test::TempDir work;
  const fs::path seeds = fs::path(VD_SOURCE_DIR) / "fuzz" / "seeds" / "pkg";
  for (const char* name : {"addon.zip", "addon-deflated.zip", "escapes.zip", "link-entry.zip"}) {
    fuzz::plantGame(work / "w");
    EXPECT_FALSE(placePkg(work / "w/game", test::slurp((seeds / name).string()), "Valdrake", "2.0")) << name;
    EXPECT_EQ(installedPkg(work / "w/game", "Valdrake"), "2.0") << name;
  }
  // No .toc file; a .toc that is a folder and a file that another entry
  // needs as a folder.
  for (const char* name : {"no-toc.zip", "toc-folder.zip"}) {
    fuzz::plantGame(work / "w");
    EXPECT_TRUE(placePkg(work / "w/game", test::slurp((seeds / name).string()), "Valdrake", "2.0")) << name;
    EXPECT_EQ(installedPkg(work / "w/game", "Valdrake"), "1.0") << name;
  }
}

}  // namespace
}  // namespace vd
