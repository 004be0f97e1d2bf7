#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

TEST(Files, ReplaceFileSwapsTheWholeFile) {
  test::TempDir d;
  const std::string f = d / "a.txt";
  test::spit(f, "old content that is longer");
  ASSERT_FALSE(replaceFile(f, "new"));
  EXPECT_EQ(test::slurp(f), "new");
  EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
}

TEST(Files, FailedRenameLeavesTheTargetAlone) {
  test::TempDir d;
  const std::string target = d / "dir";
  std::filesystem::create_directories(target + "/inside");  // a non-empty folder cannot be renamed over
  Error e = replaceFile(target, "data");
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
  EXPECT_EQ(test::slurp(target + ".tmp"), "data") << "the temporary file stays behind";
}

TEST(Files, UnwritableTemporaryIsAnError) {
  test::TempDir d;
  Error e = replaceFile(d / "missing/a.txt", "x");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("missing/a.txt.tmp"), std::string::npos);
}

}  // namespace
}  // namespace vd
