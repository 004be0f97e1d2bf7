/*
 * Tests newPartOffset and uploadLog against a test server. newPartOffset reads the record saved
 * for a log's file name, a size and a second number joined by a colon. It returns 0 to send the
 * whole log, -1 when the log grew without a new run, the offset where a new run starts, or an
 * error when the log cannot be read. uploadLog uses that offset to send the whole log or only its
 * new run, gzipped, with a SavedVariables part stripped of its people table, to /api/upload. It
 * reports progress through a callback and turns the server's answer into an error or a success.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "server/http.h"
#include "server/log_upload.h"
#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace vd {
namespace {

// A run starts with a line holding COMBAT_LOG_VERSION; kLine is any other line, so appending it
// grows a log without starting a run.
const std::string kHead = "12/9 21:05:12.001  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n";
const std::string kLine = "12/9 21:05:13.000  ZONE_CHANGE,2,\"Ashen Vault\",1\n";

// An absent, malformed or zero record, or a stored size at or above the current size, gives 0;
// otherwise the search begins at the stored size. In "new run after more lines", the first line
// from n1 is kLine and the next is a header, so the answer is n1 + kLine.size().
TEST(NewPartOffset, Cases) {
  test::DataDir dd;
  auto cfg = Config::loadCfg();
  const std::string run1 = kHead + kLine + kLine;
  const std::int64_t n1 = static_cast<std::int64_t>(run1.size());
  struct Case {
    const char* name;
    std::string content;
    std::string record;  // "" none
    std::int64_t want;   // kError: an error
    bool unreadable = false;  // a folder stands where the log was: it opens, but reads fail
  };
  // -2 marks an error through value_or, because 0 and -1 are real answers.
  constexpr std::int64_t kError = -2;
  const Case cases[] = {
      {"no record", run1, "", 0},
      {"record equal to size", run1, std::to_string(n1) + ":5", 0},
      {"record larger", run1, std::to_string(n1 + 9) + ":5", 0},
      {"record not digits and colon", run1 + kHead, "x5:5", 0},
      {"record without colon", run1 + kHead, std::to_string(n1), 0},
      {"zero", run1 + kHead, "0:5", 0},
      {"new run right at the stored end", run1 + kHead + kLine, std::to_string(n1) + ":5", n1},
      {"grown without a new run", run1 + kLine + kLine, std::to_string(n1) + ":5", -1},
      {"new run after more lines", run1 + kLine + kHead + kLine, std::to_string(n1) + ":5",
       n1 + static_cast<std::int64_t>(kLine.size())},
      // The stored size cuts a header line: its tail is skipped, the next header counts.
      {"cut header tail skipped", run1 + kHead + kLine + kHead, std::to_string(n1 + 5) + ":5",
       n1 + static_cast<std::int64_t>(kHead.size() + kLine.size())},
      {"cut header tail only", run1 + kHead + kLine, std::to_string(n1 + 5) + ":5", -1},
      {"last header without a line feed", run1 + kLine + "1/1 00:00:00.000  COMBAT_LOG_VERSION,20",
       std::to_string(n1) + ":5", n1 + static_cast<std::int64_t>(kLine.size())},
      // An unreadable log (a folder under its name) is no "nothing new":
      // that would record an unsent run.
      {"unreadable", run1 + kHead, std::to_string(n1) + ":5", kError, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unreadable case puts a folder under the log's name inside "folder/", while the record is
    // stored under the bare name. The record is still found, so the code reaches the read and
    // fails instead of returning 0.
    std::string path = dd.file(c.unreadable ? "folder/WoWCombatLog-010125_100000.txt" : "WoWCombatLog-010125_100000.txt");
    if (c.unreadable)
      std::filesystem::create_directories(path);
    else
      test::spit(path, c.content);
    // Records are cleared for each case, so no case's record can decide the next one.
    cfg->forgetUploaded();
    if (!c.record.empty()) cfg->markUploaded("WoWCombatLog-010125_100000.txt", c.record);
    // The size passed is the content's length, in the unreadable case too, so that case's record
    // is smaller than the size and forces a read.
    auto got = newPartOffset(*cfg, path, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(got.value_or(kError), c.want);
    if (!got) {
      EXPECT_EQ(got.error().text(), "open " + path + ": not a regular file");
    }
  }
}

TEST(NewPartOffset, LongLinesBeyondTheBuffer) {
  test::DataDir dd;
  auto cfg = Config::loadCfg();
  // A line of 3 MiB, longer than one read, lies between the stored size and the next header.
  std::string big = "12/9 21:05:13.000  SPELL_DAMAGE," + std::string(3 << 20, 'x') + "\n";
  std::string content = kHead + kLine + big + kHead;
  std::string path = dd.file("WoWCombatLog-a.txt");
  test::spit(path, content);
  // The stored size ends right after kLine, so the expected offset is where the second kHead
  // starts, behind the long line.
  cfg->markUploaded("WoWCombatLog-a.txt", std::to_string(kHead.size() + kLine.size()) + ":1");
  EXPECT_EQ(newPartOffset(*cfg, path, static_cast<std::int64_t>(content.size())).value_or(-2),
            static_cast<std::int64_t>(kHead.size() + kLine.size() + big.size()));

  // Headers where the 1 MiB reads cut the text: inside a long line, across a
  // read's end, inside a long cut tail, and as the last line.
  const std::string pad = "12/9 21:05:13.000  SPELL_DAMAGE,";
  const std::size_t mib = 1 << 20;
  struct Case {
    const char* name;
    std::string after;         // what follows the stored size
    bool cut;                  // the stored size falls inside a line
    std::int64_t want;         // offset from the stored size, or -1
  };
  // This header has no timestamp and still counts. The first case shows the marker counts anywhere
  // in a line: the run begins at the start of the long line holding it, kLine.size() after the
  // stored size.
  std::string header = "COMBAT_LOG_VERSION,20\n";
  std::string x(mib - 7, 'x');
  const Case cases[] = {
      {"header in the middle of a 3 MiB line", kLine + pad + std::string(2 * mib, 'x') + header + std::string(mib, 'y') + "\n",
       false, static_cast<std::int64_t>(kLine.size())},
      {"header across the first read's end", x + "\n" + header, false, static_cast<std::int64_t>(x.size() + 1)},
      {"header across a line feed at the read's end", std::string(mib - 1, 'x') + "\n" + header, false,
       static_cast<std::int64_t>(mib)},
      {"header in a long cut tail", std::string(mib + 3, 'x') + header + kLine + "z" + header, true,
       static_cast<std::int64_t>(mib + 3 + header.size() + kLine.size())},
      {"long cut tail only", std::string(2 * mib, 'x') + header, true, -1},
      {"no line feed after the tail", std::string(mib + 100, 'x'), true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a cut case the stored size falls right after "12/9 21:05", inside a line. Everything up
    // to the next line feed is tail and is skipped, marker or not, so in "header in a long cut
    // tail" the answer is the "z" line after kLine.
    std::string lead = c.cut ? kHead + kLine + "12/9 21:05" : kHead + kLine;
    std::string file = lead + c.after;
    test::spit(path, file);
    std::int64_t stored = static_cast<std::int64_t>(lead.size());
    cfg->markUploaded("WoWCombatLog-a.txt", std::to_string(stored) + ":1");
    // -1 passes through unchanged; every other expected value is added to the stored size.
    EXPECT_EQ(newPartOffset(*cfg, path, static_cast<std::int64_t>(file.size())).value_or(-2), c.want < 0 ? -1 : stored + c.want);
  }
}

// Each test gets a fresh data folder and a test server with Aldric. It also gets a config pointing
// there with Aldric's key, a log with one run, and a SavedVariables file with a people table. The
// client env set in the constructor is removed in the destructor.
class Upload : public ::testing::Test {
 protected:
  test::DataDir dd;
  test::Standin s{[] {
    test::StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "password": "pw"}]})";
    return o;
  }()};
  std::unique_ptr<Config> cfg = Config::loadCfg();
  std::string log = dd.file("WoWCombatLog-120926_210512.txt");
  std::string sv = dd.file("Valdrake.lua");
  Upload() {
    for (const auto& [name, value] : s.clientEnv()) test::setEnv(name, value);
    cfg->setServer(s.origin());
    cfg->setKey(s.keyFor("Aldric"));
    test::spit(log, kHead + kLine);
    test::spit(sv, "ValdrakeDB = {\n\t[\"people\"] = {\n\t\t[\"x\"] = 1,\n\t},\n\t[\"v\"] = 2,\n}\n");
  }
  ~Upload() override { for (const auto& [name, value] : s.clientEnv()) test::unsetEnv(name); }
};

TEST_F(Upload, WholeLogWithStrippedSavedVariables) {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // The callback gets the bytes done and the total for each report.
  Error e = uploadLog(*cfg, log, sv, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); });
  ASSERT_FALSE(e) << e.text();
  Json rec = s.requests(0, "/api/upload").back();
  ASSERT_EQ(rec["parts"].size(), 2u);
  EXPECT_EQ(rec["parts"][0]["name"], "log");
  EXPECT_EQ(rec["parts"][0]["filename"], "WoWCombatLog-120926_210512.txt.gz");
  EXPECT_EQ(rec["parts"][0]["gzip"], true);
  EXPECT_EQ(rec["parts"][0]["content"], kHead + kLine);
  EXPECT_EQ(rec["parts"][1]["name"], "sv");
  EXPECT_EQ(rec["parts"][1]["filename"], "Valdrake.lua");
  EXPECT_EQ(rec["parts"][1]["content"], "ValdrakeDB = {\n\t\t[\"v\"] = 2,\n}\n") << "the people table stays private";
  EXPECT_EQ(rec["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  // A part under 32 KiB: one report after the first read, one at the end.
  const auto total = static_cast<std::int64_t>((kHead + kLine).size());
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{total, total}, {total, total}}));

  // The same bytes again: the server already has them.
  EXPECT_TRUE(uploadLog(*cfg, log, sv, nullptr).is(errs::duplicate));
}

TEST_F(Upload, OnlyTheNewRunOfAGrownLog) {
  const std::string first = kHead + kLine;
  // The record says the first run was sent; adding only kLine is nothing new and makes no request.
  cfg->markUploaded("WoWCombatLog-120926_210512.txt", std::to_string(first.size()) + ":1");
  test::spit(log, first + kLine);
  EXPECT_TRUE(uploadLog(*cfg, log, sv, nullptr).is(errs::nothingNew));
  EXPECT_TRUE(s.requests(0, "/api/upload").empty()) << "no request for nothing new";

  // A second header starts a new run. Only the bytes from it on are sent, and "" as the
  // SavedVariables path leaves that part out.
  const std::string second = "12/9 23:00:00.000  COMBAT_LOG_VERSION,20\n" + kLine;
  test::spit(log, first + kLine + second);
  ASSERT_FALSE(uploadLog(*cfg, log, "", nullptr));
  Json rec = s.requests(0, "/api/upload").back();
  ASSERT_EQ(rec["parts"].size(), 1u) << "no SavedVariables path: the log part only";
  EXPECT_EQ(rec["parts"][0]["content"], second);
}

TEST_F(Upload, UnreadableSavedVariablesLeavesThePartOut) {
  // A SavedVariables file that cannot be read is left out, and the upload still succeeds.
  ASSERT_FALSE(uploadLog(*cfg, log, dd.file("missing.lua"), nullptr));
  EXPECT_EQ(s.requests(0, "/api/upload").back()["parts"].size(), 1u);
}

TEST_F(Upload, ServerAnswersAndFaults) {
  struct Case {
    const char* name;
    Json fault;
    std::string error;
  };
  // A status outside 2xx gives "HTTP <status>" unless the body has ok false with an error text,
  // which wins even on 503. A 200 refusal gives its text, and 401 gives "auth" even when the
  // answer comes before the body was read.
  const Case cases[] = {
      {"refusal text", {{"kind", "status"}, {"status", 200}, {"body", R"({"ok":false,"error":"not a combat log"})"}},
       "not a combat log"},
      // A status other than 2xx is never a success, whatever the body says.
      {"500 claiming success", {{"kind", "status"}, {"status", 500}, {"body", R"({"ok":true,"duplicate":false})"}},
       "HTTP 500"},
      {"500 claiming a duplicate",
       {{"kind", "status"}, {"status", 500}, {"body", R"({"ok":true,"duplicate":true})"}}, "HTTP 500"},
      {"300 claiming success", {{"kind", "status"}, {"status", 300}, {"body", R"({"ok":true})"}}, "HTTP 300"},
      {"503 refusal text", {{"kind", "status"}, {"status", 503}, {"body", R"({"ok":false,"error":"busy"})"}},
       "busy"},
      {"502 html", {{"kind", "status"}, {"status", 502}}, "HTTP 502"},
      {"401", {{"kind", "status"}, {"status", 401}}, "auth"},
      {"401 before the body was read", {{"kind", "early"}, {"status", 401}}, "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json f = c.fault;
    f["path"] = "/api/upload";
    f["method"] = "POST";
    s.fault(f);
    Error e = uploadLog(*cfg, log, sv, nullptr);
    EXPECT_EQ(e.text(), c.error);
  }
  // The comma operator first sets up a dropped answer, then uploads; the result must be an error,
  // and not a duplicate.
  Error dropped = (s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "drop"}}),
                   uploadLog(*cfg, log, sv, nullptr));
  EXPECT_TRUE(dropped) << "a dropped answer is never a success";
  EXPECT_FALSE(dropped.is(errs::duplicate));
}

// A redirect of the upload is an error: followed as a GET it would reach the
// key check, whose answer reads as a success.
TEST_F(Upload, RedirectIsAnErrorAndStoresNothing) {
  // Every redirect status, to an absolute and to a relative location, must fail with "redirect" in
  // the text after exactly one recorded request carrying that status.
  for (int status : {301, 302, 303, 307, 308})
    for (const std::string& location : {s.origin() + "/api/upload", std::string("/api/upload")}) {
      SCOPED_TRACE(std::to_string(status) + " to " + location);
      s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "redirect"}, {"status", status},
               {"location", location}});
      const std::size_t before = s.requests(0, "/api/upload").size();
      Error e = uploadLog(*cfg, log, sv, nullptr);
      ASSERT_TRUE(e) << "a redirect taken for an upload";
      EXPECT_NE(e.text().find("redirect"), std::string::npos) << e.text();
      auto recs = s.requests(0, "/api/upload");
      ASSERT_EQ(recs.size(), before + 1) << "nothing is sent again: " << recs.dump();
      EXPECT_EQ(recs.back()["status"], status);
    }
  // The server stored nothing: the same bytes are new to it.
  EXPECT_FALSE(uploadLog(*cfg, log, sv, nullptr));
}

TEST_F(Upload, ReadErrorOfTheLogFailsTheRequest) {
  std::string dir = dd.file("WoWCombatLog-dir.txt");
  std::filesystem::create_directory(dir);  // not a regular file: refused at the open
  Error e = uploadLog(*cfg, dir, sv, nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("open " + dir + ": not a regular file"), std::string::npos) << e.text();
  // Also while looking for the new part of a grown log: an error, not "nothing new".
  cfg->markUploaded("WoWCombatLog-dir.txt", "10:5");
  // With a record for the name, the offset search runs first, and its read error must come out
  // rather than nothingNew.
  e = uploadLog(*cfg, dir, sv, nullptr);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e.is(errs::nothingNew));
  EXPECT_NE(e.text().find("open " + dir + ": not a regular file"), std::string::npos) << e.text();
  EXPECT_TRUE(uploadLog(*cfg, dd.file("gone.txt"), sv, nullptr)) << "a vanished log is an error";
}

TEST_F(Upload, TimeLimitCoversTheWholeExchange) {
  // The delay is set for the path without a method, and the GET is given a limit of 1 s against
  // the 3000 ms delay, so it must fail.
  s.fault({{"path", "/api/upload"}, {"kind", "slow"}, {"delayMs", 3000}});
  auto r = request(Endpoint::of(*cfg), {.method = "GET", .path = "/api/upload", .timeout = std::chrono::seconds(1)});
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vd
