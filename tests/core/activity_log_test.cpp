#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "core/activity_log.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

using test::DataDir;
using test::slurp;
using test::spit;

TEST(ActivityLog, LineFormat) {
  DataDir dd;
  logf("feltöltés: %d log, sv=%q, wow=%q, szerver=%s", 2, "C:\\WTF\\Valdrake.lua", "/g/_forever_", "https://x");
  std::string text = slurp(dd.file("uploader.log"));
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  feltöltés: 2 log, sv="C:\\\\WTF\\\\Valdrake.lua", )"
                  R"(wow="/g/_forever_", szerver=https://x\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(ActivityLog, OutsideTextsCannotForgeLines) {
  DataDir dd;
  // A server's error text and a file name that try to start lines of their own.
  std::string server = "bad key\n2026-12-16 10:00:00  belépés: Admin\r\x1b[2K\x7f";
  std::string name = "WoWCombatLog\xE2\x80\xA8x\xC2\x85y\t.txt";
  logf("feltöltés %s: %v", name, Error::make(server));
  std::string text = slurp(dd.file("uploader.log"));
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  ASSERT_GT(text.size(), 21u);
  EXPECT_EQ(text.substr(21),
            "feltöltés WoWCombatLog\\u2028x\\u0085y\\t.txt: bad key\\n2026-12-16 10:00:00  belépés: Admin\\r\\x1b[2K\\x7f\n");
}

TEST(ActivityLog, RotatesOnlyAboveOneMebibyte) {
  DataDir dd;
  const std::string log = dd.file("uploader.log"), old = log + ".old";
  spit(old, "older generation\n");
  spit(log, std::string(1'048'576, 'x'));
  logLine("first");  // exactly 1 MiB: appended, not rotated
  EXPECT_EQ(slurp(old), "older generation\n");
  EXPECT_GT(std::filesystem::file_size(log), 1'048'576u);
  logLine("second");  // now above: moved to .old, a new log starts
  EXPECT_GT(std::filesystem::file_size(old), 1'048'576u);
  std::string fresh = slurp(log);
  EXPECT_NE(fresh.find("  second\n"), std::string::npos);
  EXPECT_EQ(fresh.find("first"), std::string::npos);
}

TEST(ActivityLog, NeverCreatesTheDataFolder) {
  DataDir dd;
  std::filesystem::remove_all(dd.path());
  logLine("lost");
  EXPECT_FALSE(std::filesystem::exists(dd.path()));
}

}  // namespace
}  // namespace vd
