#pragma once
// The stand-in stats server: accounts, upload keys, the API the program
// speaks, fault switches for tests and a record of every request.
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vd::standin {

struct Options {
  bool https = true;
  int port = 0;
  std::string cert, key;    // PEM files for HTTPS
  std::string seed;         // JSON file with the accounts
  std::string updatesDir;   // manifest.json and the files it lists
  std::string dataDir;      // where accepted uploads are stored; empty: kept nowhere
  int loginLimit = 5;       // failed logins in a row before 429
  int lockSeconds = 300;    // how long a name stays throttled
  std::size_t recordLimit = 4 << 20;  // bytes of each part's content kept in the record
  bool quiet = false;
  int parentPid = 0;        // stop when this process is gone; 0: never
};

// What a fault switch does to the request it matches (README, "Faults").
enum class FaultKind { slow, stall, status, drop, early, cut, revoke, redirect };
// The kind's name in the admin API and the record; nullopt for no kind.
const char* faultKindName(FaultKind k);
std::optional<FaultKind> faultKindOf(std::string_view name);

// Parses the command line; an error text for bad usage.
Result<Options> parseOptions(int argc, char** argv);

class Standin {
 public:
  explicit Standin(Options o);
  // Loads the seed; an error when it cannot be read.
  Error load();
  // Routes every request of `server` here.
  void attach(httplib::Server& server);
  // Wakes every slow answer so the server can stop promptly.
  void stop();

 private:
  struct Account {
    std::string user, email, password, code;
    bool items = true, uploads = true;
    Json chars = Json::array();
    Json people = Json::object();
    std::int64_t itemsReceived = 0;
  };
  struct Upload {
    std::int64_t id = 0, seq = 0;
    std::string user, name, sha256, file, svFile;
    std::uint64_t size = 0, svSize = 0;
    bool sv = false;
  };
  struct Fault {
    std::int64_t id = 0;
    std::string method, path;
    FaultKind kind = FaultKind::status;
    int count = 1, after = 0, delayMs = 0, status = 0;
    std::int64_t bytes = 0;  // "cut": body bytes read before the connection goes
    std::string body, contentType;
    std::string location;  // "redirect": where the answer points
  };
  struct Throttle {
    int failures = 0;
    std::int64_t lockedUntil = 0;
  };
  struct Body;

  void onRequest(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  // The steps of onRequest: a fault that strikes before the body is read,
  // the body read and recorded, the answer, and a fault in its delivery.
  void answerEarly(httplib::Response& res, const httplib::ContentReader* reader, const Fault& f, Json& rec);
  void cutEarly(const httplib::Request& req, const httplib::ContentReader* reader, const Fault& f, Json& rec);
  Body readBody(const httplib::ContentReader* reader, const std::string& contentType, bool spool, std::int64_t seq);
  void recordBody(Json& rec, const Body& body, const std::string& contentType, bool sent) const;
  void respond(const httplib::Request& req, httplib::Response& res, Body& body, std::int64_t seq,
               const std::optional<Fault>& f);
  void breakDelivery(httplib::Response& res, Json& rec, const Fault& f);

  // /_admin/: one handler per route (kAdminRoutes); `in` is the JSON body.
  void admin(const httplib::Request& req, httplib::Response& res, const Body& body);
  using AdminHandler = void (Standin::*)(const httplib::Request& req, httplib::Response& res, const Json& in);
  struct AdminRoute {
    const char* method;
    const char* path;  // after "/_admin/"
    AdminHandler handler;
    bool locked;  // runs under mu_ (the others lock for themselves)
  };
  static const AdminRoute kAdminRoutes[];
  void adminRequests(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminState(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminReset(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminClock(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminClearRequests(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminClearFaults(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminFault(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminRevoke(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminKey(const httplib::Request& req, httplib::Response& res, const Json& in);
  void adminAccount(const httplib::Request& req, httplib::Response& res, const Json& in);
  void api(const httplib::Request& req, httplib::Response& res, Body& body, std::int64_t seq);

  void apiLogin(httplib::Response& res, const Body& body);
  void apiUpload(httplib::Response& res, const std::string& user, Body& body, std::int64_t seq);
  void apiVerifySend(httplib::Response& res, const std::string& user, const Body& body);
  void apiItems(httplib::Response& res, const std::string& user, const Body& body);
  void apiPeople(httplib::Response& res, const std::string& user, const Body& body);
  void apiVersion(httplib::Response& res);
  bool serveDownload(const httplib::Request& req, httplib::Response& res);

  Json baseRecord(const httplib::Request& req, std::int64_t seq) const;
  void store(Json rec, const httplib::Response& res, const std::optional<Fault>& f);
  std::optional<Fault> takeFault(const std::string& method, const std::string& path);
  std::optional<std::string> bearerUser(const httplib::Request& req);
  Account* account(const std::string& nameOrMail);
  std::string issueKey(const std::string& user);
  void resetLocked();
  Json stateJson();
  void sleepMs(int ms);
  void log(const std::string& line) const;

  Options opt_;
  Json seed_ = Json::object();
  std::mutex mu_;
  std::condition_variable recorded_, stopCv_;
  bool stopping_ = false;
  std::vector<Account> accounts_;
  std::map<std::string, std::string> keys_;  // key -> user
  std::map<std::string, Throttle> throttle_;
  std::vector<Upload> uploads_;
  std::set<std::string> seenLogs_;  // SHA-256 of every accepted log content
  std::vector<Fault> faults_;
  std::vector<Json> records_;
  std::int64_t nextSeq_ = 1, nextFault_ = 1, nextUpload_ = 1;
  std::int64_t clockOffset_ = 0;  // seconds added to the Date header's time
};

}  // namespace vd::standin
