// Kills at bad moments: a test build of the headless driver stops itself
// (core/kill_points.h) between the renames of an addon install and of a
// self-update, during an extraction and during a settings save. The next
// start must lose nothing: the addon is the old one or the new one whole,
// the program file is there, config.json is whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/disk.h"
#include "core/json.h"
#include "core/kill_points.h"
#include "tests/support/headless_run.h"
#include "tests/update/fixture.h"
#include "update/packages.h"

namespace vd {
namespace {
namespace fs = std::filesystem;

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

// The test build of the driver against the fixture's data folder and server.
test::RunResult drive(test::UpdateEnv& env, const std::string& input, std::map<std::string, std::string> vars) {
  for (const auto& [k, v] : env.server->clientEnv()) vars.emplace(k, v);
  vars.emplace("VALDRAKE_DATA_DIR", env.data.path());
  return test::runProgram(test::binPath("valdrake-headless-testkey"), {}, input, vars);
}

// Every file below dir with its content, paths relative to dir.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = test::slurp(e.path().string());
  return out;
}

// A package of several files, so that a kill can fall inside the extraction.
std::string bigPackage(const std::string& version) {
  std::vector<test::ZipEntry> entries{{"Valdrake/Valdrake.toc", "## Version: " + version + "\n"}};
  for (int i = 0; i < 5; ++i)
    entries.push_back({"Valdrake/piece" + std::to_string(i) + ".lua", "-- " + version + " piece " + std::to_string(i)});
  return test::makeZip(entries);
}

TEST(KillPoints, AnAddonInstallStoppedAnywhereLeavesTheOldAddonOrTheNewOneWhole) {
  struct Case {
    const char* at;
    const char* after;  // the version installed after the next start
  } cases[] = {
      {"install extract#3", "1.0"},
      {"install aside", "1.0"},
      {"install swapped", "1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    test::UpdateEnv env;
    test::TempDir oldCopy;
    {
      // The installed 1.0 as the package would have put it there.
      test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 1.0\n");
      for (int i = 0; i < 5; ++i)
        test::put(env.addons() + "/Valdrake/piece" + std::to_string(i) + ".lua", "-- 1.0 piece " + std::to_string(i));
    }
    const auto before = tree(env.addons() + "/Valdrake");
    env.serve("addon", "addon.zip", bigPackage("1.1"), "1.1");
    test::put(env.data.file("config.json"), Json{{"server", env.origin()}, {"wow", env.game.path()}}.dump());

    auto killed = drive(env, "[1,\"installAddon\",[]]\n!wait\n", {{"VD_KILL_AT", c.at}});
    ASSERT_EQ(killed.status, test_hooks::kKilledStatus) << killed.out << killed.err;
    EXPECT_FALSE(env.leftovers().empty()) << "the kill left the install halfway";

    auto again = drive(env, "[1,\"updInfo\",[]]\n!wait\n", {});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(installedPkg(env.game.path(), "Valdrake"), c.after);
    auto now = tree(env.addons() + "/Valdrake");
    if (std::string(c.after) == "1.0") {
      EXPECT_EQ(now, before);
    } else {
      EXPECT_EQ(now.size(), 6u);
      EXPECT_EQ(now["piece4.lua"], "-- 1.1 piece 4");
    }
    EXPECT_TRUE(env.leftovers().empty()) << ::testing::PrintToString(env.leftovers());
    EXPECT_TRUE(contains(again.out, "\"addonVer\":\"" + std::string(c.after) + "\"")) << again.out;
  }
}

TEST(KillPoints, ASettingsSaveStoppedBeforeItsRenameKeepsTheOldFileWhole) {
  test::UpdateEnv env;
  test::put(env.data.file("config.json"), Json{{"server", env.origin()}, {"tray", true}}.dump());
  const std::string before = test::slurp(env.data.file("config.json"));
  auto killed = drive(env, "[1,\"setUpd\",[\"addon\",\"0\"]]\n!wait\n",
                      {{"VD_KILL_AT", "replace " + env.data.file("config.json")}});
  ASSERT_EQ(killed.status, test_hooks::kKilledStatus) << killed.out << killed.err;
  EXPECT_EQ(test::slurp(env.data.file("config.json")), before);

  // The next start reads the old settings and saves whole again.
  auto again = drive(env, "[1,\"updInfo\",[]]\n[2,\"setUpd\",[\"self\",\"0\"]]\n!wait\n", {});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.out, R"("addonUpdate":true)")) << again.out;
  auto saved = jsonParse(test::slurp(env.data.file("config.json")));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["tray"], true);
  EXPECT_EQ((*saved)["noAutoUpdate"], true);
  EXPECT_FALSE(saved->contains("noAddonUpdate"));
}

// A stand-in program file that starts and ends at once, with the marks
// given: the system's own, or on Windows a small program of the build.
std::string build(const std::string& marks) {
#ifdef _WIN32
  return test::slurp(test::binPath("quick_exit.exe")) + marks;
#else
  return test::slurp("/bin/true") + marks;
#endif
}
const std::string kOldBuild = build("# the running build, ValdrakeUploader/1.0\n");
const std::string kNewBuild = build("# ValdrakeUploader/1.1 ValdrakeUploader/9.0 ValdrakeUploader-release:1.1;\n");

struct ProgramDir {
  test::TempDir bin;
  std::string exe = bin / ("valdrake-uploader" VD_EXE_SUFFIX);
  ProgramDir() {
    test::spit(exe, kOldBuild);
    fs::permissions(exe, fs::perms::owner_all);
  }
  // Names beside the program file other than the program file.
  std::vector<std::string> beside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin.path()))
      if (e.path().filename() != fs::path(exe).filename()) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(KillPoints, ASelfUpdateStoppedAnywhereLeavesAProgramFile) {
  struct Case {
    const char* swap;  // "" the one-rename swap, "renames" the two-rename one
    const char* at;
  } cases[] = {
      {"", "selfupdate written"},        {"", "selfupdate kept"},        {"", "selfupdate swapped"},
      {"renames", "selfupdate written"}, {"renames", "selfupdate kept"}, {"renames", "selfupdate swapped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.swap) + " " + c.at);
    // Only between the two renames is there no program file (Windows always
    // takes two).
    bool atomic = disk::renameOverRunningProgram() && std::string(c.swap) != "renames";
    bool exeAfterKill = atomic || std::string(c.at) != "selfupdate kept";
    test::UpdateEnv env;
    ProgramDir prog;
    env.serve(programKey(), "up-9.0", kNewBuild, "9.0", {{"sig", test::testSig(kNewBuild)}});
    test::put(env.data.file("config.json"), Json{{"server", env.origin()}}.dump());
    std::map<std::string, std::string> vars{{"VD_TEST_EXE", prog.exe}, {"VD_TEST_SWAP", c.swap}};

    auto kv = vars;
    kv["VD_KILL_AT"] = c.at;
    auto killed = drive(env, "[1,\"selfUpdate\",[]]\n!wait\n", kv);
    ASSERT_EQ(killed.status, test_hooks::kKilledStatus) << killed.out << killed.err;
    EXPECT_EQ(fs::exists(prog.exe), exeAfterKill);
    if (fs::exists(prog.exe)) {
      std::string now = test::slurp(prog.exe);
      EXPECT_TRUE(now == kOldBuild || now == kNewBuild) << now;
    }

    auto again = drive(env, "!wait\n", vars);
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_TRUE(fs::exists(prog.exe));
    std::string now = test::slurp(prog.exe);
    EXPECT_TRUE(now == kOldBuild || now == kNewBuild) << now;
    EXPECT_TRUE(prog.beside().empty()) << ::testing::PrintToString(prog.beside());
    if (!exeAfterKill) {
      EXPECT_TRUE(contains(test::slurp(env.data.file("uploader.log")), "félbeszakadt frissítés: " + prog.exe));
    }
  }
}

TEST(KillPoints, ASelfUpdateRunToItsEndIsNotRepeatedWithinADay) {
  for (const char* swap : {"", "renames"}) {
    SCOPED_TRACE(swap);
    test::UpdateEnv env;
    ProgramDir prog;
    env.serve(programKey(), "up-9.0", kNewBuild, "9.0", {{"sig", test::testSig(kNewBuild)}});
    test::put(env.data.file("config.json"), Json{{"server", env.origin()}}.dump());
    std::map<std::string, std::string> vars{{"VD_TEST_EXE", prog.exe}, {"VD_TEST_SWAP", swap}};

    // The swap, the start of the new build and the end of this process.
    auto done = drive(env, "!tick update\n!wait\n", vars);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(test::slurp(prog.exe), kNewBuild);
    EXPECT_EQ(test::slurp(prog.exe + ".old"), kOldBuild) << "kept for a rollback until the next start";
    EXPECT_TRUE(contains(test::slurp(env.data.file("uploader.log")), "frissítve: 1.0 -> 9.0, újraindulás"));
    std::string cfg = test::slurp(env.data.file("config.json"));
    EXPECT_TRUE(contains(cfg, "\"lastSelfUpdate\": {\n    \"version\": \"9.0\",\n    \"time\": ")) << cfg;

    // The new copy still calls itself 1.0 and the manifest still says 9.0:
    // the pass does not download it again.
    std::size_t downloads = env.downloads();
    auto next = drive(env, "!tick update\n!wait\n", vars);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(env.downloads(), downloads);
    EXPECT_TRUE(prog.beside().empty()) << ::testing::PrintToString(prog.beside());
    EXPECT_EQ(test::slurp(prog.exe), kNewBuild);
  }
}

}  // namespace
}  // namespace vd
