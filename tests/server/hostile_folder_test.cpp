// A hostile game folder and data folder, through the real headless driver
// against the stand-in server: links at every temporary name, a linked
// Valdrake.lua, and a FIFO, a link to /dev/zero or an oversized file wherever
// a file is read. Every run must end (the driver's watchdog kills a hung one
// and the test then fails), nothing outside the folders may be written, and
// modes stay as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

namespace fs = std::filesystem;

const char* kSeed = R"({"accounts": [{"user": "Aldric", "password": "pw", "code": "VDR7K2", "keys": ["k1"]}]})";
const std::string kLog = "WoWCombatLog-121224_200000.txt", kOddLog = "WoWCombatLog-121224_210000.txt";
const std::string kAccountSv = "ValdrakeDB = {\n\t[\"people\"] = {\n\t},\n\t[\"verify\"] = \"VDR7K2\",\n}\n";
const std::string kItemScan = "ValdrakeItems = {\n\t[\"items\"] = {\n\t\t[\"1\"] = {},\n\t},\n\t[\"done\"] = true,\n}\n";

std::string combatLog() {
  std::string s = "12/12 20:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n";
  while (s.size() < 5000) s += "12/12 20:30:00.000  SPELL_DAMAGE,Player-1,\"A\",0x512,0x0\n";
  return s;
}

unsigned modeOf(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every entry below a folder: kind, mode, content (links by their target).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    std::string& v = out[p.substr(dir.size())];
    v = std::to_string(modeOf(p)) + " ";
    if (it->is_symlink())
      v += "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      v += test::slurp(p);
  }
  return out;
}

struct Folders {
  test::TempDir data, game, outside, synced;
  std::string wow = game / "_forever_";
  std::string accountSv = wow + "/WTF/Account/ACC1/SavedVariables/Valdrake.lua";
  std::string characterSv = wow + "/WTF/Account/ACC1/Realm/Kira/SavedVariables/Valdrake.lua";
  std::string victim = outside / "victim.txt";

  explicit Folders(const std::string& origin) {
    fs::create_directories(wow + "/Logs");
    fs::create_directories(wow + "/Interface/AddOns/Valdrake");
    fs::create_directories(fs::path(accountSv).parent_path());
    fs::create_directories(fs::path(characterSv).parent_path());
    test::spit(wow + "/Logs/" + kLog, combatLog());
    test::spit(accountSv, kAccountSv);
    test::spit(characterSv, kItemScan);
    test::spit(data / "config.json", Json{{"server", origin}, {"key", "k1"}, {"wow", wow}}.dump());
    test::spit(victim, "precious\n");
    ::chmod(victim.c_str(), 0640);
  }
  void link(const std::string& target, const std::string& at) {
    fs::remove(at);
    fs::create_symlink(target, at);
  }
  void fifo(const std::string& at) {
    fs::remove(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
  }
  // Sparse: the size without the disk space.
  void oversized(const std::string& at, std::int64_t size) {
    test::spit(at, "");
    ASSERT_EQ(::truncate(at.c_str(), size), 0) << at;
  }
};

// One pass over everything that reads or writes those files: the list, the
// three automation jobs, an upload (the log and the account file), a
// verification and a saved setting.
const std::string kScript = "[1,\"scan\",[]]\n!wait\n!tick items\n!tick people\n!tick auto\n"
                            "[2,\"upload\",[[\"" + kLog + "\",\"" + kOddLog + "\"]]]\n!wait\n"
                            "[3,\"verify\",[\"\"]]\n!wait\n[4,\"markDone\",[[\"" + kLog + "\"]]]\n!wait\n";

constexpr std::int64_t kSvCap = std::int64_t{256} << 20, kConfigCap = std::int64_t{16} << 20;

// What one run did.
struct Seen {
  test::RunResult r;
  std::size_t uploads = 0, itemUploads = 0;  // requests the server got
  bool answered(int id) const { return r.out.find("window.__res(" + std::to_string(id) + ",") != std::string::npos; }
};

struct Case {
  const char* what;
  std::function<void(Folders&)> plant;
  std::function<void(Folders&, const Seen&)> check;
};

TEST(HostileFolder, EveryRunEndsAndNothingOutsideIsWritten) {
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = kSeed;
    return o;
  }()};
  // The server knows a person the files do not: the people sync rewrites
  // each account file.
  s.adminPost("account", {{"user", "Aldric"}, {"people", Json{{"Kira", Json{{"note", "healer"}}}}}});

  auto peopleWritten = [](const std::string& p) { return test::slurp(p).find("[\"Kira\"]") != std::string::npos; };

  const std::vector<Case> cases = {
      // Links at the temporary names.
      {"link at config.json.tmp", [](Folders& f) { f.link(f.victim, f.data / "config.json.tmp"); },
       [](Folders& f, const Seen&) {
         EXPECT_EQ(modeOf(f.data / "config.json"), 0600u);
         EXPECT_NE(test::slurp(f.data / "config.json").find("uploaded"), std::string::npos);
       }},
      {"leftover config.json.tmp of mode 0666",
       [](Folders& f) {
         test::spit(f.data / "config.json.tmp", "{}");
         ::chmod((f.data / "config.json.tmp").c_str(), 0666);
       },
       [](Folders& f, const Seen&) { EXPECT_EQ(modeOf(f.data / "config.json"), 0600u); }},
      {"link at Valdrake.lua.tmp during the carry-over",
       [](Folders& f) {
         std::string dir = fs::path(f.accountSv).parent_path().string();
         fs::remove(f.accountSv);
         test::spit(dir + "/BrackwenStats.lua", "BrackwenStatsDB = {\n}\n");
         f.link(f.victim, dir + "/Valdrake.lua.tmp");
       },
       [](Folders& f, const Seen&) {
         EXPECT_FALSE(fs::is_symlink(f.accountSv));
         EXPECT_TRUE(test::slurp(f.accountSv).starts_with("ValdrakeDB = {")) << test::slurp(f.accountSv);
       }},
      {"link at Valdrake.lua.vdr-tmp during the people sync",
       [](Folders& f) { f.link(f.victim, f.accountSv + ".vdr-tmp"); },
       [&](Folders& f, const Seen&) {
         EXPECT_FALSE(fs::is_symlink(f.accountSv));
         EXPECT_TRUE(peopleWritten(f.accountSv));
         EXPECT_FALSE(fs::exists(fs::symlink_status(f.accountSv + ".vdr-tmp")));
       }},
      // The copies' folder planted: no copy, so no write-back either.
      {"account's backups folder links outside",
       [](Folders& f) {
         fs::create_directories(f.data / "backups");
         f.link(f.outside.path(), f.data / "backups/ACC1");
       },
       [&](Folders& f, const Seen&) {
         EXPECT_FALSE(peopleWritten(f.accountSv)) << "no write without a copy";
         EXPECT_NE(test::slurp(f.data / "uploader.log").find("nem készült róla biztonsági másolat"), std::string::npos);
       }},
      {"backups is a FIFO", [](Folders& f) { f.fifo(f.data / "backups"); },
       [&](Folders& f, const Seen&) { EXPECT_FALSE(peopleWritten(f.accountSv)); }},
      // A Valdrake.lua that the user linked to a synced copy.
      {"Valdrake.lua linked to a synced copy",
       [](Folders& f) {
         test::spit(f.synced / "Valdrake.lua", kAccountSv);
         ::chmod((f.synced / "Valdrake.lua").c_str(), 0640);
         f.link(f.synced / "Valdrake.lua", f.accountSv);
         ::chmod(fs::path(f.accountSv).parent_path().c_str(), 0500);  // only the target's folder is written
       },
       [&](Folders& f, const Seen&) {
         EXPECT_TRUE(fs::is_symlink(f.accountSv)) << "the link stays a link";
         EXPECT_EQ(fs::read_symlink(f.accountSv), f.synced / "Valdrake.lua");
         EXPECT_TRUE(peopleWritten(f.synced / "Valdrake.lua")) << test::slurp(f.synced / "Valdrake.lua");
         EXPECT_EQ(modeOf(f.synced / "Valdrake.lua"), 0640u);
         EXPECT_EQ(snapshot(f.synced.path()).size(), 1u) << "no temporary file left beside the target";
       }},
      // What cannot be read where an account file is expected.
      {"account file is a FIFO", [](Folders& f) { f.fifo(f.accountSv); },
       [](Folders&, const Seen& r) { EXPECT_TRUE(r.answered(2)); }},
      {"account file links to /dev/zero", [](Folders& f) { f.link("/dev/zero", f.accountSv); },
       [](Folders&, const Seen& r) { EXPECT_TRUE(r.answered(2)); }},
      {"account file above the cap", [](Folders& f) { f.oversized(f.accountSv, kSvCap + 1); },
       [](Folders& f, const Seen& r) {
         EXPECT_TRUE(r.answered(2));
         EXPECT_EQ(fs::file_size(f.accountSv), static_cast<std::uintmax_t>(kSvCap + 1)) << "never rewritten";
       }},
      // ... where a per-character file is expected: passed over.
      {"character file is a FIFO", [](Folders& f) { f.fifo(f.characterSv); },
       [](Folders&, const Seen& r) { EXPECT_EQ(r.itemUploads, 0u); }},
      {"character file links to /dev/zero", [](Folders& f) { f.link("/dev/zero", f.characterSv); },
       [](Folders&, const Seen& r) { EXPECT_EQ(r.itemUploads, 0u); }},
      {"character file above the cap", [](Folders& f) { f.oversized(f.characterSv, kSvCap + 1); },
       [](Folders&, const Seen& r) { EXPECT_EQ(r.itemUploads, 0u); }},
      // ... where the settings are expected: the defaults.
      {"config.json is a FIFO", [](Folders& f) { f.fifo(f.data / "config.json"); },
       [](Folders& f, const Seen& r) {
         EXPECT_TRUE(r.answered(4));
         EXPECT_TRUE(fs::is_regular_file(f.data / "config.json")) << "the next save replaced it";
       }},
      {"config.json links to /dev/zero", [](Folders& f) { f.link("/dev/zero", f.data / "config.json"); },
       [](Folders&, const Seen& r) { EXPECT_TRUE(r.answered(4)); }},
      {"config.json above the cap", [](Folders& f) { f.oversized(f.data / "config.json", kConfigCap + 1); },
       [](Folders&, const Seen& r) { EXPECT_TRUE(r.answered(4)); }},
      // ... where the activity log is appended to: the lines are dropped.
      {"uploader.log is a FIFO", [](Folders& f) { f.fifo(f.data / "uploader.log"); },
       [](Folders&, const Seen& r) { EXPECT_TRUE(r.answered(4)); }},
      {"uploader.log links to /dev/zero", [](Folders& f) { f.link("/dev/zero", f.data / "uploader.log"); },
       [](Folders&, const Seen& r) { EXPECT_TRUE(r.answered(4)); }},
      // ... where a combat log is expected: not listed, its upload an error.
      {"combat log is a FIFO", [](Folders& f) { f.fifo(f.wow + "/Logs/" + kOddLog); },
       [](Folders&, const Seen& r) {
         EXPECT_EQ(r.r.out.find("\"name\":\"" + kOddLog + "\",\"sizeMB\""), std::string::npos) << "not listed";
         EXPECT_NE(r.r.out.find("\"name\":\"" + kOddLog + "\",\"state\":\"error\""), std::string::npos) << r.r.out;
         EXPECT_EQ(r.uploads, 1u) << "the real log still goes up";
       }},
      {"combat log links to /dev/zero", [](Folders& f) { f.link("/dev/zero", f.wow + "/Logs/" + kOddLog); },
       [](Folders&, const Seen& r) {
         EXPECT_NE(r.r.out.find("\"name\":\"" + kOddLog + "\",\"state\":\"error\""), std::string::npos) << r.r.out;
         EXPECT_EQ(r.uploads, 1u);
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json earlier = s.requests();
    const std::int64_t since = earlier.empty() ? 0 : earlier.back()["seq"].get<std::int64_t>();
    Folders f(s.origin());
    c.plant(f);
    const auto before = snapshot(f.outside.path());
    Seen seen;
    // The driver's watchdog ends a run that hangs; a run that ends has status 0.
    seen.r = test::runHeadless(f.data.path(), kScript, s.clientEnv());
    ::chmod(fs::path(f.accountSv).parent_path().c_str(), 0700);
    seen.uploads = s.requests(since, "/api/upload").size();
    seen.itemUploads = s.requests(since, "/api/items/upload").size();
    ASSERT_EQ(seen.r.status, 0) << seen.r.err.substr(0, 2000);
    EXPECT_TRUE(seen.answered(1) && seen.answered(3)) << seen.r.out.substr(0, 2000);
    EXPECT_EQ(snapshot(f.outside.path()), before) << "nothing outside the folders is written";
    c.check(f, seen);
  }
}

// Account folder names with any bytes: the copy's folder name is encoded, the
// list shows the name (bytes that are not UTF-8 as U+FFFD) and the restore
// finds the account again.
TEST(HostileFolder, AccountNamesWithAnyBytesGetTheirCopies) {
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = kSeed;
    return o;
  }()};
  s.adminPost("account", {{"user", "Aldric"}, {"people", Json{{"Kira", Json{{"note", "healer"}}}}}});
  test::TempDir data, game;
  const std::string wow = game / "_forever_";
  const std::string account = std::string("..%2F \xff\nCON");
  const std::string dir = wow + "/WTF/Account/" + account + "/SavedVariables";
  fs::create_directories(dir);
  fs::create_directories(wow + "/Logs");
  test::spit(dir + "/Valdrake.lua", kAccountSv);
  test::spit(data / "config.json", Json{{"server", s.origin()}, {"key", "k1"}, {"wow", wow}}.dump());
  auto r = test::runHeadless(data.path(), "!tick people\n[1,\"backups\",[]]\n", s.clientEnv());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string folder = "%2E%2E%252F%20%FF%0ACON";
  auto names = fs::directory_iterator(data / ("backups/" + folder));
  ASSERT_NE(names, fs::directory_iterator()) << r.out;
  const std::string copy = names->path().filename().string();
  EXPECT_EQ(test::slurp(names->path().string()), kAccountSv);
  EXPECT_NE(test::slurp(dir + "/Valdrake.lua").find("[\"Kira\"]"), std::string::npos);
  EXPECT_NE(r.out.find("\"account\":\"..%2F \uFFFD\\nCON\",\"copies\":[{\"name\":\"" + copy + "\",\"size\":" +
                       std::to_string(kAccountSv.size())),
            std::string::npos)
      << r.out;
  r = test::runHeadless(data.path(), "[1,\"restoreBackup\",[\"" + folder + "\",\"" + copy + "\"]]\n", s.clientEnv());
  EXPECT_EQ(r.out, "window.__res(1,{\"ok\":true})\n");
  EXPECT_EQ(test::slurp(dir + "/Valdrake.lua"), kAccountSv);
}

}  // namespace
}  // namespace vd
