// The single-instance lock without a session runtime folder: a folder in the
// temporary folder that another user made, or a link planted there, is passed
// over for one in the data folder, and the program still starts.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>

#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {
namespace fs = std::filesystem;

// Holds an flock on path, as a running copy does, until it goes away.
class HeldLock {
 public:
  // Opens with O_CREAT and mode 0600, so it makes the lock file when it is absent; LOCK_NB makes a
  // lock someone else already holds fail the expectation at once instead of hanging the test.
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  // Closing the only descriptor releases the flock, so the next copy started after this scope ends
  // finds the lock free.
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

// symlink_status reads a link's own entry rather than its target's, and the mask keeps only the
// permission bits, so a private folder expected to be 0700 compares equal to owner_all.
fs::perms modeOf(const std::string& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

TEST(SingleInstance, ThePrivateTempFolderIsOwnedAndClosed) {
  test::TempDir tmp, data;
  const std::string priv = tmp / ("valdrake-uploader-" + std::to_string(::getuid()));
  // An empty XDG_RUNTIME_DIR leaves no session runtime folder, so the lock has to go to the
  // per-user folder under TMPDIR.
  std::map<std::string, std::string> env{{"TMPDIR", tmp.path()}, {"XDG_RUNTIME_DIR", ""},
                                         {"VALDRAKE_DATA_DIR", data.path()}};
  auto r = test::runProgram(test::binPath("single_instance_probe"), {"0"}, "", env);
  EXPECT_EQ(r.out, "run\n") << r.err;
  EXPECT_EQ(fs::symlink_status(priv).type(), fs::file_type::directory);
  EXPECT_EQ(modeOf(priv), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(priv + "/valdrake-uploader.lock"));
  {
    HeldLock running(priv + "/valdrake-uploader.lock");
    EXPECT_EQ(test::runProgram(test::binPath("single_instance_probe"), {"0"}, "", env).out, "refused\n");
  }
  // A folder that is fit leaves no log line, so no log file is made at all.
  EXPECT_FALSE(fs::exists(data / "uploader.log")) << "nothing to report";

  // A runtime folder that others may enter is passed over the same way.
  test::TempDir runtime;
  // Mode 0750 lets the group enter, which makes this runtime folder unfit; the log line below
  // quotes that mode.
  fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  env["XDG_RUNTIME_DIR"] = runtime.path();
  // The lock is held in the temp folder, not the runtime one, so a "refused" shows the probe
  // passed over the runtime folder and found the running copy in priv.
  HeldLock running(priv + "/valdrake-uploader.lock");
  EXPECT_EQ(test::runProgram(test::binPath("single_instance_probe"), {"0"}, "", env).out, "refused\n");
  EXPECT_FALSE(fs::exists(runtime / "valdrake-uploader.lock"));
  EXPECT_NE(test::slurp(data / "uploader.log")
                .find("egypéldányos zár: nem használható mappa: " + runtime.path() + " (mode 0750); helyette: " + priv),
            std::string::npos);
}

// A client that connects to the wake socket and sends nothing does not hold
// the listener: a second start still wakes the running copy.
TEST(SingleInstance, ASilentClientDoesNotBlockTheWake) {
  test::TempDir runtime, data;
  // A 0700 runtime folder is fit, so the wake socket is made there and the probe can connect to it
  // by this path.
  fs::permissions(runtime.path(), fs::perms::owner_all);
  auto r = test::runProgram(test::binPath("single_instance_probe"), {"silent", runtime / "valdrake-uploader.sock"}, "",
                            {{"XDG_RUNTIME_DIR", runtime.path()}, {"VALDRAKE_DATA_DIR", data.path()}});
  EXPECT_EQ(r.out, "woken\n") << r.err;
}

TEST(SingleInstance, ADataFolderThatIsTheUsersOwnLinkServes) {
  test::TempDir tmp, home, target;
  fs::create_directory_symlink(target.path(), home / "data");
  // A plain file where the private folder belongs makes the temp folder unfit, which forces the
  // fallback through the linked data folder.
  test::spit(tmp / ("valdrake-uploader-" + std::to_string(::getuid())), "planted");
  auto r = test::runProgram(test::binPath("single_instance_probe"), {"0"}, "",
                            {{"TMPDIR", tmp.path()}, {"XDG_RUNTIME_DIR", ""}, {"VALDRAKE_DATA_DIR", home / "data"}});
  EXPECT_EQ(r.out, "run\n") << r.err;
  // The lock file lands in the link's target, showing that a data folder reached through the
  // user's own link is accepted.
  EXPECT_TRUE(fs::exists(target / "valdrake-uploader.lock"));
}

TEST(SingleInstance, AnUnfitTempFolderFallsBackToTheDataFolder) {
  const bool root = ::getuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string& priv, const std::string& outside)> plant;
    // The reason printed in parentheses in the fallback log line.
    const char* why;  // in the log line
    bool needsRoot = false;
  } cases[] = {
      {"a link to a folder elsewhere",
       [](const std::string& priv, const std::string& outside) { fs::create_directory_symlink(outside, priv); },
       "not a folder or a link"},
      {"a link to nowhere",
       [](const std::string& priv, const std::string& outside) { fs::create_symlink(outside + "/none", priv); },
       "not a folder or a link"},
      {"a file", [](const std::string& priv, const std::string&) { test::spit(priv, "x"); }, "not a folder or a link"},
      {"own folder open to all",
       [](const std::string& priv, const std::string&) {
         fs::create_directory(priv);
         // perms::all is 0777, which the log reports as "mode 0777".
         fs::permissions(priv, fs::perms::all);
       },
       "mode 0777"},
      {"another user's folder, its lock held",
       [](const std::string& priv, const std::string&) {
         fs::create_directory(priv);
         fs::permissions(priv, fs::perms::owner_all);
         test::spit(priv + "/valdrake-uploader.lock", "");
         // Handing the folder to user 65534 needs root; needsRoot skips this case otherwise.
         EXPECT_EQ(::chown(priv.c_str(), 65534, 65534), 0);
       },
       "owned by user 65534", true},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue;  // only root can give a folder away
    SCOPED_TRACE(c.what);
    test::TempDir tmp, data, outside;
    const std::string priv = tmp / ("valdrake-uploader-" + std::to_string(::getuid()));
    c.plant(priv, outside.path());
    // When the plant left a lock file, it is held here, so if the program wrongly used that folder
    // it would print "refused" rather than "run".
    std::optional<HeldLock> other;
    if (fs::exists(fs::symlink_status(priv + "/valdrake-uploader.lock"))) other.emplace(priv + "/valdrake-uploader.lock");
    std::map<std::string, std::string> env{{"TMPDIR", tmp.path()}, {"XDG_RUNTIME_DIR", ""},
                                           {"VALDRAKE_DATA_DIR", data.path()}};
    auto r = test::runProgram(test::binPath("single_instance_probe"), {"0"}, "", env);
    EXPECT_EQ(r.out, "run\n") << r.err;
    // Nothing may be created through a planted link into the outside folder.
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
    EXPECT_TRUE(fs::exists(data / "valdrake-uploader.lock"));
    std::string log = test::slurp(data / "uploader.log");
    EXPECT_NE(log.find("egypéldányos zár: nem használható mappa: " + priv + " (" + c.why + "); helyette: " +
                       data.path()),
              std::string::npos)
        << log;
    // The fallback is a lock too: a second copy still finds the first.
    HeldLock running(data / "valdrake-uploader.lock");
    // The fallback folder's lock is held by the test, so a second start has to be refused.
    EXPECT_EQ(test::runProgram(test::binPath("single_instance_probe"), {"0"}, "", env).out, "refused\n");
  }
}

TEST(SingleInstance, WithNoFitFolderTheProgramRunsAndSaysSo) {
  test::TempDir tmp, data;
  const std::string priv = tmp / ("valdrake-uploader-" + std::to_string(::getuid()));
  // Both candidates are unfit: priv is a link, and the data folder it points to is open to all.
  // The program must still start, but with no lock at all.
  fs::create_directory_symlink(data.path(), priv);
  fs::permissions(data.path(), fs::perms::all);
  auto r = test::runProgram(test::binPath("single_instance_probe"), {"0"}, "",
                            {{"TMPDIR", tmp.path()}, {"XDG_RUNTIME_DIR", ""}, {"VALDRAKE_DATA_DIR", data.path()}});
  EXPECT_EQ(r.out, "run\n") << r.err;
  // With no fit folder, no lock file is written into the data folder.
  EXPECT_FALSE(fs::exists(data / "valdrake-uploader.lock"));
  std::string log = test::slurp(data / "uploader.log");
  EXPECT_NE(log.find(data.path() + " (mode 0777); zár nélkül indul"), std::string::npos) << log;
}

}  // namespace
}  // namespace vd
