// The built program itself: its file carries the version markers and only
// the release key, and a test build of it updates itself from the stand-in
// server and restarts.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "core/digest.h"
#include "tests/support/headless_run.h"
#include "tests/update/fixture.h"
#include "tests/update/test_key.h"
#include "update/manifest.h"
#include "update/packages.h"
#include "update/release_key.h"
#include "update/selfupdate.h"

namespace vd {
namespace {
namespace fs = std::filesystem;

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

// A program file of the build by its target name.
std::string programFile(const std::string& target) {
  // The Windows program carries the name its version block gives it.
  std::string name = target == "valdrake-uploader" && std::string_view(VD_EXE_SUFFIX) == ".exe" ? "ValdrakeUploader" : target;
  return test::slurp(test::binPath(name + VD_EXE_SUFFIX));
}

// UTF-16LE, as the version block keeps its texts.
std::string utf16(std::string_view s) {
  std::string out;
  for (char ch : s) {
    out += ch;
    out += '\0';
  }
  return out;
}

// The project's version reaches the version text, the release mark and, in
// the Windows program, the version block.
TEST(ProgramFile, CarriesTheProjectsVersion) {
  std::string exe = programFile("valdrake-uploader");
  EXPECT_TRUE(contains(exe, "ValdrakeUploader/" VD_PROJECT_VERSION));
  EXPECT_EQ(releaseOf(exe), VD_PROJECT_VERSION);
  if (std::string_view(VD_EXE_SUFFIX) == ".exe") {
    // Each text: its key, a closing zero and padding to 4 bytes, the value.
    for (const char* key : {"FileVersion", "ProductVersion"}) {
      std::size_t at = exe.find(utf16(key));
      ASSERT_NE(at, std::string::npos) << key;
      std::size_t value = exe.find(utf16(VD_PROJECT_VERSION) + std::string(2, '\0'), at);
      EXPECT_LE(value, at + utf16(key).size() + 6) << key;
    }
  } else {
    auto r = test::runProgram(test::binPath("valdrake-uploader"), {"--version"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Valdrake Uploader " VD_PROJECT_VERSION "\n");
  }
}

TEST(ProgramFile, CarriesTheMarkersAndOnlyTheReleaseKey) {
  std::string exe = programFile("valdrake-uploader");
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(contains(exe, "ValdrakeUploader/1.0"));
  EXPECT_TRUE(contains(exe, "ValdrakeUploader/9.0"));
  EXPECT_EQ(releaseOf(exe), "1.0");
  EXPECT_TRUE(contains(exe, kReleaseKey));
  EXPECT_FALSE(contains(exe, test::kTestPublicKey));
  EXPECT_TRUE(contains(programFile("valdrake-uploader-testkey"), test::kTestPublicKey));
  // Kill points act in test builds only.
  EXPECT_FALSE(contains(exe, "VD_KILL_AT"));
  EXPECT_FALSE(contains(programFile("valdrake-headless"), "VD_KILL_AT"));
  EXPECT_TRUE(contains(programFile("valdrake-headless-testkey"), "VD_KILL_AT"));
}

#ifndef _WIN32
// A package ships the program stripped, and debug information holds copies
// of constant texts of its own: both marks must stand in the program's code
// and data, which strip keeps.
TEST(ProgramFile, StrippedStillCarriesBothMarkers) {
  test::TempDir t;
  auto r = test::runProgram("/usr/bin/strip", {"-o", t / "stripped", test::binPath("valdrake-uploader")}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string exe = test::slurp(t / "stripped");
  EXPECT_TRUE(contains(exe, "ValdrakeUploader/1.0"));
  EXPECT_TRUE(contains(exe, "ValdrakeUploader/9.0"));
}
#endif

TEST(SigningTool, MakesEntriesTheProgramAccepts) {
  test::TempDir t;
  const std::string tool = test::binPath("valdrake-sign");
  auto gen = test::runProgram(tool, {"keygen", t / "k.secret"}, "");
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::string pub = gen.out.substr(0, gen.out.find('\n'));
  EXPECT_EQ(fs::status(t / "k.secret").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(test::runProgram(tool, {"keygen", t / "k.secret"}, "").status, 0) << "never overwrites a key";
  EXPECT_EQ(test::runProgram(tool, {"pub", t / "k.secret"}, "").out, pub + "\n");

  test::spit(t / "build", "a build ValdrakeUploader/1.1");
  auto entry = test::runProgram(tool, {"entry", t / "k.secret", t / "build", "1.1", "/updates/build"}, "");
  ASSERT_EQ(entry.status, 0) << entry.err;
  auto item = parseManifest(R"({"uploader": )" + entry.out + "}");
  ASSERT_TRUE(item && item->Uploader) << entry.out;
  EXPECT_EQ(item->Uploader->SHA256, sha256Hex("a build ValdrakeUploader/1.1"));
  EXPECT_EQ(item->Uploader->Size, 28);
  EXPECT_FALSE(verifySigWith("a build ValdrakeUploader/1.1", item->Uploader->Sig, pub));
  EXPECT_TRUE(verifySig("a build ValdrakeUploader/1.1", item->Uploader->Sig)) << "the program trusts its release key only";
  EXPECT_EQ(test::runProgram(tool, {"verify", pub, t / "build", item->Uploader->Sig}, "").status, 0);
}

TEST(HeadlessDriver, TickUpdateRunsOnePass) {
  test::UpdateEnv env;
  test::put(env.addons() + "/Valdrake/Valdrake.toc", "## Version: 1.0\n");
  env.serve("addon", "addon.zip", test::package("Valdrake", "1.1"), "1.1");
  test::put(env.data.file("config.json"), Json{{"server", env.origin()}, {"wow", env.game.path()}}.dump());
  auto r = test::runHeadless(env.data.path(), "!tick update\n[1,\"updInfo\",[]]\n!wait\n", env.server->clientEnv());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(installedPkg(env.game.path(), "Valdrake"), "1.1");
  EXPECT_TRUE(contains(r.out, R"(window.onGo("updinfo",null))")) << r.out;
  EXPECT_TRUE(contains(r.out, R"("addonLatest":"1.1","addonUpdate":true,"addonVer":"1.1")")) << r.out;
}

// Processes whose program file is exe.
std::vector<int> processesOf(const std::string& exe) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target.string() == exe) out.push_back(std::stoi(name));
  }
  return out;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(SelfUpdate, TheProgramReplacesItselfAndRestarts) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::UpdateEnv env;
  test::TempDir bin, runtime, home;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  const std::string exe = bin / "valdrake-uploader";
  fs::copy_file(test::binPath("valdrake-uploader-testkey"), exe);
  fs::permissions(exe, fs::perms::owner_all);
  // A sanitizer build with its debug info outgrows the download limit of a
  // program file; what this test watches needs none of it.
  ASSERT_EQ(test::runProgram("/usr/bin/objcopy", {"--strip-debug", exe}, "").status, 0);

  // The "new build": this build made release 1.1, with the next version's
  // marker at its end.
  std::string build = test::slurp(exe);
  std::size_t mark = build.find(kReleaseMark);
  ASSERT_NE(mark, std::string::npos);
  build.replace(mark, std::string_view(kReleaseMark).size(), "ValdrakeUploader-release:1.1;");
  build += "\nValdrakeUploader/1.1\n";
  env.serve(programKey(), "valdrake-uploader-1.1", build, "1.1", {{"sig", test::testSig(build)}});
  test::put(env.data.file("config.json"), Json{{"server", env.origin()}, {"noAddonUpdate", true}}.dump());
  std::map<std::string, std::string> vars = env.server->clientEnv();
  vars.insert({{"VALDRAKE_DATA_DIR", env.data.path()},
               {"XDG_RUNTIME_DIR", runtime.path()},
               {"HOME", home.path()},
               {"LANG", "C.UTF-8"}});
  auto log = [&] { return test::slurp(env.data.file("uploader.log")); };

  test::Child first(exe, {}, vars);
  ASSERT_TRUE(first.started());
  // The loop's first pass comes 20 s after start.
  auto code = first.wait(120);
  ASSERT_TRUE(code.has_value()) << log();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(contains(log(), "frissítve: 1.0 -> 1.1, újraindulás")) << log();
  // The new copy still calls itself 1.0: keep it from updating again.
  env.unlist(programKey());

  EXPECT_TRUE(test::eventually(60, [&] { return count(log(), "verzió: ValdrakeUploader/1.0") == 2; })) << log();
  EXPECT_TRUE(test::eventually(10, [&] { return !fs::exists(exe + ".old"); }));
  EXPECT_FALSE(fs::exists(exe + ".new"));
  EXPECT_EQ(test::slurp(exe), build);

  auto pids = processesOf(exe);
  ASSERT_EQ(pids.size(), 1u) << "the new copy runs";
  std::string cmdline = test::slurp("/proc/" + std::to_string(pids[0]) + "/cmdline");
  EXPECT_TRUE(contains(cmdline, std::string("--updated\0", 10))) << cmdline;
#ifndef _WIN32
  for (int pid : pids) ::kill(pid, SIGTERM);
  EXPECT_TRUE(test::eventually(15, [&] { return processesOf(exe).empty(); }));
  for (int pid : processesOf(exe)) ::kill(pid, SIGKILL);
#endif
}

}  // namespace
}  // namespace vd
