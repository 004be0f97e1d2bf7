// Every input kept from fuzzing (and every seed) through the fuzz targets'
// own invariant checks, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/sv_invariants.h"
#include "tests/savedvars/helpers.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

// Every kept input goes through every check: an input that broke one
// target is a good test of the others too. Paths as UTF-8 texts.
std::vector<std::string> inputs() {
  std::vector<std::string> out;
  auto add = [&](const fs::path& p) {
    std::u8string u = p.generic_u8string();
    out.emplace_back(u.begin(), u.end());
  };
  std::error_code ec;
  const std::string root = std::string(VD_SOURCE_DIR) + "/fuzz";
  for (const auto& e : fs::recursive_directory_iterator(root + "/corpus-regressions", ec))
    if (e.is_regular_file()) add(e.path());
  for (const auto& e : fs::directory_iterator(root + "/seeds/common", ec))
    if (e.is_regular_file()) add(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzRegressions, ParseSV) {
  auto files = inputs();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_EQ(fuzz::checkParse(test::slurp(f)), "") << f;
}

TEST(FuzzRegressions, StripPrivate) {
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkStrip(test::slurp(f)), "") << f;
}

TEST(FuzzRegressions, WritePeople) {
  test::TempDir d;
  for (const auto& f : inputs()) EXPECT_EQ(fuzz::checkWrite(test::slurp(f), d / "Valdrake.lua"), "") << f;
}

}  // namespace
}  // namespace vd
