// Every input kept from fuzzing (and every seed) through the fuzz targets'
// own invariant checks, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/sv_invariants.h"
#include "tests/savedvars/helpers.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const std::string& target) {
  std::vector<fs::path> out;
  for (const std::string& dir : {"/fuzz/corpus-regressions/" + target, std::string("/fuzz/seeds/common")}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(std::string(VD_SOURCE_DIR) + dir, ec))
      if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzRegressions, ParseSV) {
  auto files = inputs("parse_sv");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_EQ(fuzz::checkParse(test::slurp(f)), "") << f;
}

TEST(FuzzRegressions, StripPrivate) {
  for (const auto& f : inputs("strip_private")) EXPECT_EQ(fuzz::checkStrip(test::slurp(f)), "") << f;
}

TEST(FuzzRegressions, WritePeople) {
  test::TempDir d;
  for (const auto& f : inputs("write_people")) EXPECT_EQ(fuzz::checkWrite(test::slurp(f), d / "Valdrake.lua"), "") << f;
}

}  // namespace
}  // namespace vd
