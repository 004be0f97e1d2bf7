// The stand-in stats server, run as its own process over loopback TLS.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "core/digest.h"
#include "server/parallel_gzip.h"
#include "tests/standin/standin_process.h"
#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"
#include "tools/standin-server/body.h"

namespace vd::test {
namespace {

// There are two accounts. The first has a password with a space and an ampersand, so form encoding
// matters, plus the code that verification looks for. The second may not send item scans and has a
// fixed key.
const char* seed = R"({"accounts": [
  {"user": "Aldric", "email": "aldric@example.com", "password": "pa ss&1", "code": "VDR7K2"},
  {"user": "Nomad", "password": "x", "items": false, "keys": ["nomadkey"]}
]})";

const std::string logText = "12/9 21:05:12.001  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1\n"
                            "12/9 21:05:13.000  ZONE_CHANGE,2,\"Ashen Vault\",1\n";
const std::string svText = "ValdrakeDB = {\n[\"sessions\"] = {\n},\n}\n";

// A client of the server under test, trusting only the test authority.
struct Api {
  explicit Api(Standin& s) : c(s.origin()) {
    if (!s.caFile().empty()) {
      c.set_ca_cert_path(s.caFile());
      c.enable_server_certificate_verification(true);
    }
    c.set_read_timeout(30);
  }
  // An empty key sends no Authorization header at all, which is how the tests reach the 401
  // answers.
  httplib::Headers auth(const std::string& key) const {
    return key.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", "Bearer " + key}};
  }
  httplib::Result get(const std::string& path, const std::string& key = "") { return c.Get(path, auth(key)); }
  httplib::Result login(const std::string& user, const std::string& pass) {
    // The fields go out in this order, which the recorded request's formOrder is checked against.
    httplib::Params p{{"password", pass}, {"username", user}};
    return c.Post("/api/login", p);
  }
  httplib::Result parts(const std::string& path, const httplib::MultipartFormDataItems& items, const std::string& key) {
    return c.Post(path, auth(key), items);
  }
  httplib::Result json(const std::string& path, const std::string& body, const std::string& key) {
    return c.Post(path, auth(key), body, "application/json");
  }
  httplib::Client c;
};

// Records a failure instead of stopping the test. On a transport error or a non-JSON body it
// returns a null Json, so the caller's comparisons fail rather than crash.
Json body(const httplib::Result& r) {
  EXPECT_TRUE(r) << (r ? "" : httplib::to_string(r.error()));
  if (!r) return {};
  auto j = jsonParse(r->body);
  EXPECT_TRUE(j) << r->body;
  return j ? *j : Json{};
}

// The content is gzipped and the file name gets .gz appended. The stored upload's name is the one
// given here, without the .gz.
httplib::MultipartFormData logPart(const std::string& text, const std::string& name = "WoWCombatLog-120926_210512.txt") {
  return {"log", gzipBytes(text).value(), name + ".gz", "application/octet-stream"};
}
httplib::MultipartFormData svPart(const std::string& text) { return {"sv", text, "Valdrake.lua", "application/octet-stream"}; }

StandinOptions seeded() {
  StandinOptions o;
  o.seedJson = seed;
  return o;
}

TEST(StandinTest, LoginByNameOrMailGivesAKeyThatLogoutRevokes) {
  Standin s(seeded());
  Api api(s);
  // Login by name, or by mail address in another letter case, succeeds. A wrong password or an
  // unknown name gives 401, and an empty name gives 400.
  struct Case {
    std::string user, pass;
    int status;
  } cases[] = {{"Aldric", "pa ss&1", 200},     {"ALDRIC@example.com", "pa ss&1", 200}, {"Aldric", "pa ss", 401},
               {"nobody", "pa ss&1", 401},     {"", "x", 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.pass);
    auto r = api.login(c.user, c.pass);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    Json j = body(r);
    if (c.status != 200) {
      EXPECT_EQ(j["ok"], false);
      continue;
    }
    EXPECT_EQ(j["user"], "Aldric");
    std::string key = j["key"];
    EXPECT_GE(key.size(), 32u);
    // A key works until logout. Logging out with it again is refused, so logout revokes the key
    // rather than just answering.
    EXPECT_EQ(body(api.get("/api/upload", key)), (Json{{"ok", true}, {"user", "Aldric"}}));
    EXPECT_EQ(api.c.Post("/api/logout", api.auth(key), "", "")->status, 200);
    EXPECT_EQ(api.get("/api/upload", key)->status, 401);
    EXPECT_EQ(api.c.Post("/api/logout", api.auth(key), "", "")->status, 401);
  }
  EXPECT_EQ(body(api.get("/api/upload", "nomadkey"))["user"], "Nomad");  // seeded key
  EXPECT_EQ(api.get("/api/upload")->status, 401);
  EXPECT_EQ(api.get("/api/upload", "made-up")->status, 401);
  // Login keys are random.
  EXPECT_NE(body(api.login("Aldric", "pa ss&1"))["key"], body(api.login("Aldric", "pa ss&1"))["key"]);
}

// Three failures under the lowercase name block the right password too, so the count is kept per
// name regardless of case. Another name is unaffected, and reset clears the count.
TEST(StandinTest, RepeatedFailedLoginsAreThrottledPerName) {
  StandinOptions o = seeded();
  o.args = {"--login-limit", "3"};
  Standin s(o);
  Api api(s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api.login("aldric", "wrong")->status, 401);
  EXPECT_EQ(api.login("Aldric", "pa ss&1")->status, 429);  // even with the right password
  EXPECT_EQ(api.login("Nomad", "x")->status, 200);
  s.reset();
  EXPECT_EQ(api.login("Aldric", "pa ss&1")->status, 200);
}

TEST(StandinTest, UploadStoresTheDecodedLogAndKnowsDuplicates) {
  TempDir data;
  StandinOptions o = seeded();
  o.dataDir = data.path();
  Standin s(o);
  Api api(s);
  std::string key = s.keyFor("Aldric");

  // The second upload carries the same text under another name and is a duplicate, so duplicates
  // are judged by content.
  Json first = body(api.parts("/api/upload", {logPart(logText), svPart(svText)}, key));
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["duplicate"], false);
  EXPECT_EQ(body(api.parts("/api/upload", {logPart(logText, "other")}, key)),
            (Json{{"ok", true}, {"duplicate", true}}));

  // The same multipart body again, streamed in small chunks with no length known.
  std::string grown = logText + "12/9 21:06:00.000  COMBAT_LOG_VERSION,20\n";
  std::string form = "--b0undary\r\nContent-Disposition: form-data; name=\"log\"; filename=\"x.txt.gz\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     gzipBytes(grown).value() + "\r\n--b0undary--\r\n";
  auto streamed = api.c.Post(
      "/api/upload", api.auth(key),
      [&](std::size_t offset, httplib::DataSink& sink) {
        // Sends at most 7 bytes from the offset. With a 200-byte form, the last call at offset 196
        // writes 4 bytes and, since 196 + 7 ≥ 200, also ends the body.
        if (offset < form.size()) sink.write(form.data() + offset, std::min<std::size_t>(7, form.size() - offset));
        if (offset + 7 >= form.size()) sink.done();
        return true;
      },
      "multipart/form-data; boundary=b0undary");
  // No length is given, so httplib sends the body chunked. The grown text differs from logText, so
  // it is not a duplicate.
  EXPECT_EQ(body(streamed)["duplicate"], false) << streamed->body;

  Json uploads = s.state()["uploads"];
  // There are two stored uploads: the duplicate was answered but not kept.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["name"], "WoWCombatLog-120926_210512.txt");
  EXPECT_EQ(uploads[0]["user"], "Aldric");
  EXPECT_EQ(slurp(uploads[0]["file"]), logText);
  EXPECT_EQ(slurp(uploads[0]["svFile"]), svText);
  EXPECT_EQ(uploads[1]["sha256"], sha256Hex(grown));
  EXPECT_EQ(uploads[1]["sv"], false);

  // The recorded request keeps every part, with its gzip flag and the decoded content.
  Json rec = s.requests(0, "/api/upload")[0];
  ASSERT_EQ(rec["parts"].size(), 2u);
  EXPECT_EQ(rec["parts"][0]["name"], "log");
  EXPECT_EQ(rec["parts"][0]["filename"], "WoWCombatLog-120926_210512.txt.gz");
  EXPECT_EQ(rec["parts"][0]["gzip"], true);
  EXPECT_EQ(rec["parts"][0]["content"], logText);
  EXPECT_EQ(rec["parts"][1]["name"], "sv");
  EXPECT_EQ(rec["parts"][1]["gzip"], false);
  EXPECT_EQ(rec["parts"][1]["content"], svText);

  // Each refusal is answered with ok false and the reason. None of them is stored, as the
  // unchanged count of 2 below shows.
  struct Refusal {
    httplib::MultipartFormDataItems items;
    std::string error;
  } refusals[] = {{{svPart(svText)}, "missing log"},
                  {{{"log", logText, "a.txt.gz", "application/octet-stream"}}, "log is not gzip"},
                  {{logPart("")}, "empty log"}};
  for (const auto& r : refusals) {
    Json j = body(api.parts("/api/upload", r.items, key));
    EXPECT_EQ(j, (Json{{"ok", false}, {"error", r.error}}));
  }
  EXPECT_EQ(api.parts("/api/upload", {logPart("new content\n")}, "")->status, 401);
  EXPECT_EQ(s.state()["uploads"].size(), 2u);
  // Nothing half-received is left in the data folder.
  std::size_t files = 0;
  // There are three regular files: the two logs and the one sv file. Refused and unauthorised
  // uploads leave no partial file behind.
  for (auto& e : std::filesystem::directory_iterator(data.path() + "/uploads")) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
}

TEST(StandinTest, VerifyFindsTheCodeInTheSentFiles) {
  Standin s(seeded());
  Api api(s);
  std::string key = s.keyFor("Aldric");
  // Before any verification the account has no characters; the code comes from the seed.
  EXPECT_EQ(body(api.get("/api/verify", key)), (Json{{"ok", true}, {"chars", Json::array()}, {"code", "VDR7K2"}}));
  EXPECT_EQ(api.get("/api/verify")->status, 401);

  // A file without a verify table verifies nobody and reports errors.
  Json miss = body(api.parts("/api/verify", {svPart(svText)}, key));
  EXPECT_EQ(miss["verified"], Json::array());
  EXPECT_FALSE(miss["errors"].empty());

  std::string withCode = "ValdrakeDB = {\n[\"verify\"] = {\n[\"code\"] = \"VDR7K2\",\n[\"name\"] = \"Aldric-Forever\",\n"
                         "[\"level\"] = 60,\n[\"class\"] = \"PALADIN\",\n},\n}\n";
  // Of the two parts, only the second carries the account's code. Its name, level and class become
  // the account's character.
  Json hit = body(api.parts("/api/verify", {svPart(svText), svPart(withCode)}, key));
  EXPECT_EQ(hit["verified"], Json::array({"Aldric-Forever"}));
  EXPECT_EQ(hit["errors"], Json::array());
  Json ch = {{"name", "Aldric-Forever"}, {"level", 60}, {"class", "PALADIN"}};
  EXPECT_EQ(body(api.get("/api/verify", key))["chars"], Json::array({ch}));
  // Counting the two GETs and the miss before it, the fourth recorded verify request is the
  // two-part one.
  EXPECT_EQ(s.requests(0, "/api/verify")[3]["parts"].size(), 2u);
}

TEST(StandinTest, ItemScansAreCountedOrRefused) {
  Standin s(seeded());
  Api api(s);
  std::string scan = "ValdrakeItems = {\n[\"done\"] = true,\n[\"items\"] = {\n{ [\"id\"] = 1 },\n{ [\"id\"] = 2 },\n"
                     "{ [\"id\"] = 3 },\n},\n}\n";
  auto items = [&](const std::string& content, const std::string& key) {
    return body(api.parts("/api/items/upload", {{"items", content, "Valdrake.lua.gz", "application/octet-stream"}}, key));
  };
  // The scan lists three entries, counted both in the answer and in the account's itemsReceived.
  // The other account may not send scans, an unzipped part is refused, and a gzipped file with no
  // scan table gives no item scan.
  EXPECT_EQ(items(gzipBytes(scan).value(), s.keyFor("Aldric")), (Json{{"ok", true}, {"items", 3}}));
  EXPECT_EQ(items(gzipBytes(scan).value(), "nomadkey"), (Json{{"ok", false}, {"error", "not allowed"}}));
  EXPECT_EQ(items(scan, s.keyFor("Aldric"))["error"], "items is not gzip");
  EXPECT_EQ(items(gzipBytes("X = 1\n").value(), s.keyFor("Aldric"))["error"], "no item scan");
  EXPECT_EQ(s.state()["accounts"][0]["itemsReceived"], 3);
}

TEST(StandinTest, PeopleTablesAreMergedPerAccount) {
  Standin s(seeded());
  Api api(s);
  std::string key = s.keyFor("Aldric");
  // The two tables are merged key by key into Bryn's note and rank, plus Cael. A null tables value
  // only reads the account's current merge.
  Json merged = {{"Bryn", {{"note", "healer"}, {"rank", 2}}}, {"Cael", true}};
  Json first = body(api.json("/api/people", R"({"tables":[{"Bryn":{"note":"healer"}},{"Bryn":{"rank":2},"Cael":true}]})", key));
  EXPECT_EQ(first, (Json{{"ok", true}, {"people", merged}}));
  EXPECT_EQ(body(api.json("/api/people", R"({"tables":null})", key))["people"], merged);
  // Tables are kept per account, so the other account sees an empty object.
  EXPECT_EQ(body(api.json("/api/people", R"({"tables":null})", "nomadkey"))["people"], Json::object());
  // Broken JSON and a table entry that is not an object are both refused with 400.
  EXPECT_EQ(api.json("/api/people", "{\"tables\":", key)->status, 400);
  EXPECT_EQ(api.json("/api/people", R"({"tables":[1]})", key)->status, 400);
  EXPECT_EQ(api.json("/api/people", R"({"tables":null})", "")->status, 401);
}

TEST(StandinTest, ManifestAndTheDownloadsItLists) {
  TempDir updates;
  std::string addon = "PK addon bytes", lfg = "PK lfg bytes";
  spit(updates / "Valdrake-1.2.zip", addon);
  spit(updates / "lfg.zip", lfg);
  // This file is in the folder but not listed in the manifest, so it must not be downloadable.
  spit(updates / "secret.txt", "not listed but in the folder");
  spit(updates / "manifest.json", R"({"addon": {"version": "1.2", "url": "/updates/Valdrake-1.2.zip"},
    "lfg": {"version": "1.0", "url": "/dl/lfg.zip", "sha256": "ABC", "size": 5}})");
  StandinOptions o = seeded();
  o.updatesDir = updates.path();
  Standin s(o);
  Api api(s);

  Json m = body(api.get("/api/version"));
  // A missing sha256 and size are filled in from the file that the url points to.
  EXPECT_EQ(m["addon"]["sha256"], sha256Hex(addon));  // filled in from the file
  EXPECT_EQ(m["addon"]["size"], addon.size());
  EXPECT_EQ(m["lfg"]["sha256"], "ABC");  // given values stay, wrong or not
  EXPECT_FALSE(m.contains("uploader"));
  EXPECT_EQ(api.get("/updates/Valdrake-1.2.zip")->body, addon);
  EXPECT_EQ(api.get("/dl/lfg.zip")->body, lfg);
  // An unlisted name, an encoded parent step, a plain parent step and an unlisted path all give
  // 404.
  for (const char* bad : {"/updates/missing.zip", "/updates/..%2Fmanifest.json", "/updates/../secret.txt", "/dl/other.zip"})
    EXPECT_EQ(api.get(bad)->status, 404) << bad;

  // The manifest is read again on each request, so a broken one written after start is served as
  // it stands.
  spit(updates / "manifest.json", "{not json");
  EXPECT_EQ(api.get("/api/version")->body, "{not json");
}

TEST(StandinTest, FaultSwitches) {
  Standin s(seeded());
  Api api(s);
  std::string key = s.keyFor("Aldric");
  struct Case {
    Json fault;
    int status;  // 0: the transfer fails
    std::string bodyPart;
  } cases[] = {
      {{{"kind", "status"}, {"status", 502}}, 502, "<html>"},
      {{{"kind", "status"}, {"status", 500}, {"body", R"({"ok":true,"user":"Aldric"})"}, {"contentType", "application/json"}},
       500, R"("user":"Aldric")"},
      {{{"kind", "slow"}, {"delayMs", 200}}, 200, R"("user":"Aldric")"},
      {{{"kind", "stall"}, {"delayMs", 200}}, 200, R"("user":"Aldric")"},
      {{{"kind", "drop"}}, 0, ""},
      {{{"kind", "early"}}, 401, "invalid key"},
  };
  // Every case is limited to /api/upload, and the record of the faulted request names the fault's
  // kind.
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    Json f = c.fault;
    f["path"] = "/api/upload";
    s.fault(f);
    auto r = api.get("/api/upload", key);
    if (c.status == 0) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      EXPECT_NE(r->body.find(c.bodyPart), std::string::npos) << r->body;
    }
    EXPECT_EQ(s.requests(0, "/api/upload").back()["fault"], c.fault["kind"]);
    EXPECT_EQ(api.get("/api/upload", key)->status, 200);  // one request only
  }

  // "after" lets requests through first; "method" narrows the match.
  s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "status"}, {"status", 502}, {"after", 1}});
  // The GET does not match the POST-only rule. The first POST passes because of after 1, the
  // second gets the 502, and the third passes because the fault is used up.
  EXPECT_EQ(api.get("/api/upload", key)->status, 200);
  EXPECT_EQ(api.parts("/api/upload", {logPart("a\n")}, key)->status, 200);
  EXPECT_EQ(api.parts("/api/upload", {logPart("b\n")}, key)->status, 502);
  EXPECT_EQ(api.parts("/api/upload", {logPart("c\n")}, key)->status, 200);

  // A connection cut while the body is still being sent: no answer at all.
  s.fault({{"path", "/api/upload"}, {"kind", "cut"}, {"bytes", 100000}});
  // A 4 MiB body is cut after 100000 bytes. The client gets no answer, and the record shows how
  // many bytes were read before the cut.
  std::string big(4 << 20, 'x');
  auto cut = api.parts("/api/upload", {{"log", big, "big.txt.gz", "application/octet-stream"}}, key);
  EXPECT_FALSE(cut);
  Json rec = s.requests(0, "/api/upload").back();
  EXPECT_EQ(rec["fault"], "cut");
  EXPECT_EQ(rec["cut"], true);
  EXPECT_GE(rec["bytesRead"], 100000);
  EXPECT_LT(rec["bytesRead"], 4 << 20);
  EXPECT_EQ(api.get("/api/upload", key)->status, 200);

  // An unknown fault kind is refused.
  EXPECT_EQ(s.adminPost("fault", {{"path", "/api/upload"}, {"kind", "explode"}})["ok"], false);
}

TEST(StandinTest, EarlyAnswerComesBeforeTheBodyIsRead) {
  Standin s(seeded());
  Api api(s);
  s.fault({{"path", "/api/upload"}, {"kind", "early"}, {"status", 401}});
  // A large streamed body: the answer must reach the client, not a reset.
  std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  // Streams 128 chunks of 64 KiB, 8 MiB in all. The 401 must still arrive, even though the server
  // answers without reading the body.
  auto r = api.c.Post(
      "/api/upload", api.auth(s.keyFor("Aldric")),
      [&](std::size_t, httplib::DataSink& sink) {
        if (sent >= (8u << 20)) {
          sink.done();
          return true;
        }
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      },
      "multipart/form-data; boundary=zz");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 401);
  Json rec = s.requests(0, "/api/upload").back();
  // The record confirms that the body was never read.
  EXPECT_EQ(rec["bodyRead"], false);
  EXPECT_EQ(rec["fault"], "early");
  EXPECT_EQ(api.get("/api/upload", s.keyFor("Aldric"))->status, 200);
}

TEST(StandinTest, KeyRevokedInTheMiddleOfABatch) {
  Standin s(seeded());
  Api api(s);
  std::string key = s.keyFor("Aldric");
  // After two passing POSTs, the third revokes the key and is refused, as is every request after
  // it.
  s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "revoke"}, {"after", 2}});
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(api.parts("/api/upload", {logPart("run " + std::to_string(i) + "\n")}, key)->status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 401, 401}));
  EXPECT_EQ(api.get("/api/upload", key)->status, 401);

  std::string other = s.keyFor("Aldric");
  // Revoking by the lowercase name reports one key revoked and also ends the newer key, so the
  // name is matched regardless of case.
  EXPECT_EQ(s.adminPost("revoke", {{"user", "aldric"}})["revoked"], 1);
  EXPECT_EQ(api.get("/api/upload", other)->status, 401);
}

TEST(StandinTest, RecordsEveryRequestInOrderWithItsHeaders) {
  Standin s(seeded());
  Api api(s);
  api.login("Aldric", "pa ss&1");
  api.c.Get("/api/version", {{"Cookie", "lang=hu"}, {"User-Agent", "ValdrakeUploader/1.0"}});
  api.get("/nowhere");
  Json recs = s.waitRequests(3);
  ASSERT_EQ(recs.size(), 3u);
  std::vector<std::string> paths;
  for (auto& r : recs) paths.push_back(r["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/login", "/api/version", "/nowhere"}));
  EXPECT_LT(recs[0]["seq"], recs[1]["seq"]);
  EXPECT_EQ(recs[0]["formOrder"], Json::array({"password", "username"}));
  EXPECT_EQ(recs[0]["form"]["password"], "pa ss&1");
  // The raw body is kept beside the parsed form and begins with the first field sent.
  EXPECT_EQ(recs[0]["body"].get<std::string>().rfind("password=", 0), 0u);
  EXPECT_FALSE(recs[0]["headers"].contains("authorization"));
  // Header names are recorded in lower case, which the lookups here rely on.
  EXPECT_EQ(recs[1]["headers"]["cookie"], "lang=hu");
  EXPECT_EQ(recs[1]["headers"]["user-agent"], "ValdrakeUploader/1.0");
  EXPECT_EQ(recs[2]["status"], 404);

  // Waiting for one more request after the last seq, with a 100 ms timeout, reports timedOut and
  // an empty list.
  Json more = s.adminGet("requests?since=" + recs[2]["seq"].dump() + "&wait=1&timeout=100");
  EXPECT_EQ(more["timedOut"], true);
  EXPECT_TRUE(more["requests"].empty());
  s.adminPost("requests/clear");
  EXPECT_TRUE(s.requests().empty());
}

TEST(StandinTest, PlainHttpAndCertificateTrust) {
  StandinOptions o = seeded();
  o.https = false;
  Standin plain(o);
  EXPECT_EQ(plain.origin().rfind("http://127.0.0.1:", 0), 0u);
  Api api(plain);
  EXPECT_EQ(api.login("Aldric", "pa ss&1")->status, 200);

  Standin tls(seeded());
  EXPECT_EQ(tls.origin().rfind("https://127.0.0.1:", 0), 0u);
  httplib::Client untrusting(tls.origin());
  untrusting.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");  // no system authority knows the test one
  untrusting.enable_server_certificate_verification(true);
  auto r = untrusting.Get("/api/version");
  ASSERT_FALSE(r);
  // The failure is a certificate check, not a connection error.
  EXPECT_EQ(r.error(), httplib::Error::SSLServerVerification);
}

TEST(StandinTest, MultipartBodiesSplitAtAnyChunkSize) {
  // The first part's content holds a near-miss of the delimiter; the file name a quoted ";".
  std::string a = "line\r\n--b0undar\r\n-b0undary--\r\n", b = "second";
  std::string form = "--b0undary\r\nContent-Disposition: form-data; name=\"log\"; filename=\"a;b.gz\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" + a +
                     "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"sv\"\r\n\r\n" + b + "\r\n--b0undary--\r\n";
  // The form is fed 1, 2, 3 and 11 bytes at a time and whole, so delimiters and headers are split
  // at many positions.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{11}, form.size()}) {
    SCOPED_TRACE(step);
    std::vector<std::pair<standin::MultipartParser::Header, std::string>> parts;
    standin::MultipartParser p(
        standin::MultipartParser::boundaryOf("multipart/form-data; boundary=b0undary"),
        [&](const standin::MultipartParser::Header& h) { parts.push_back({h, ""}); },
        [&](std::string_view d) { parts.back().second += d; });
    for (std::size_t i = 0; i < form.size(); i += step) ASSERT_TRUE(p.add(std::string_view(form).substr(i, step)));
    EXPECT_TRUE(p.complete());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first.name, "log");
    EXPECT_EQ(parts[0].first.filename, "a;b.gz");
    EXPECT_EQ(parts[0].second, a);
    EXPECT_EQ(parts[1].first.name, "sv");
    EXPECT_EQ(parts[1].second, b);
  }
  standin::MultipartParser cut("b0undary", [](auto&) {}, [](auto) {});
  // Without its last six bytes the closing delimiter is incomplete, so the parser must not report
  // completion.
  cut.add(form.substr(0, form.size() - 6));
  EXPECT_FALSE(cut.complete());
}

// The demo folder and seed fit the server: the demo's login, verification and item scan work.
TEST(StandinTest, DemoFolderFitsTheServer) {
  StandinOptions o;
  o.seedJson = slurp(std::string(VD_SOURCE_DIR) + "/demo/seed.json");
  Standin s(o);
  Api api(s);
  std::string game = std::string(VD_SOURCE_DIR) + "/demo/game/_forever_";
  // The demo seed's account logs in by mail address, its saved variables verify the demo
  // character, and its item scan holds six entries. The guest account may not send scans.
  std::string key = body(api.login("demo@valdrake.test", "demo"))["key"];
  std::string sv = slurp(game + "/WTF/Account/DEMOACCOUNT/SavedVariables/Valdrake.lua");
  EXPECT_EQ(body(api.parts("/api/verify", {svPart(sv)}, key))["verified"], Json::array({"Aldric-Forever"}));
  std::string scan = slurp(game + "/WTF/Account/DEMOACCOUNT/Forever/Aldric/SavedVariables/Valdrake.lua");
  httplib::MultipartFormDataItems items{
      {"items", gzipBytes(scan).value(), "Valdrake.lua.gz", "application/octet-stream"}};
  EXPECT_EQ(body(api.parts("/api/items/upload", items, key)), (Json{{"ok", true}, {"items", 6}}));
  std::string guest = body(api.login("Guest", "guest"))["key"];
  EXPECT_EQ(body(api.parts("/api/items/upload", items, guest))["error"], "not allowed");
  // Every log in the demo folder must pass the size and first-line checks and upload as new.
  for (auto& e : std::filesystem::directory_iterator(game + "/Logs")) {
    std::string text = slurp(e.path().string());
    EXPECT_GE(text.size(), 4096u) << e.path();  // smaller logs are not listed
    EXPECT_NE(text.substr(0, text.find('\n')).find("  COMBAT_LOG_VERSION,"), std::string::npos) << e.path();
    EXPECT_EQ(body(api.parts("/api/upload", {logPart(text, e.path().filename().string())}, key))["duplicate"], false);
  }
}

TEST(StandinTest, StopsWhenItsParentIsGone) {
  TempDir dir;
  // The shell starts the server with its own pid as the parent, then ends.
  std::string script = "\"$0\" --http --parent-pid $$ >/dev/null 2>&1 & echo $! > \"$1\"";
  auto r = runProgram("/bin/sh", {"-c", script, binPath("valdrake-standin"), dir / "pid"}, "", {}, 30);
  ASSERT_EQ(r.status, 0);
  std::string proc = "/proc/" + std::to_string(std::stol(slurp(dir / "pid"))) + "/stat";
  // A state of Z right after the parenthesised command name marks a zombie, which counts as
  // stopped.
  EXPECT_TRUE(eventually(10, [&] {
    std::error_code ec;
    // Gone, or a zombie that nobody has reaped yet.
    return !std::filesystem::exists(proc, ec) || slurp(proc).find(") Z ") != std::string::npos;
  }));
}

TEST(StandinTest, BadStartsAreRefused) {
  TempDir dir;
  spit(dir / "bad-seed.json", "[1, 2]");
  // Exit status 2 marks unusable arguments, and 1 a seed or certificate that cannot be loaded.
  // None of these starts prints an origin line.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"--http", "--bogus"}, 2},
               {{"--http", "--port", "http"}, 2},
               {{"--port", "0"}, 2},  // HTTPS without a certificate
               {{"--http", "--port", "0", "--seed", dir / "missing.json"}, 1},
               {{"--http", "--port", "0", "--seed", dir / "bad-seed.json"}, 1},
               {{"--port", "0", "--cert", dir / "missing.pem", "--key", dir / "missing.key"}, 1}};
  for (const auto& c : cases) {
    auto r = runProgram(binPath("valdrake-standin"), c.args, "", {}, 30);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
}  // namespace vd::test
