#pragma once
// Starts the stand-in stats server (valdrake-standin) for one test on a free
// loopback port and talks to its admin API. Tests of any subsystem may use it:
// link vd_standin_harness. The Windows build, run under Wine, cannot start the
// Linux server itself: it asks the broker that scripts/test.sh starts outside
// Wine (valdrake-standin-broker, origin in VD_STANDIN_BROKER) to do it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace vd::test {

struct StandinOptions {
  bool https = true;
  std::string seedJson;     // the seed's JSON text; empty: no accounts
  std::string updatesDir;   // --updates-dir
  std::string dataDir;      // --data-dir
  std::vector<std::string> args;  // further flags (passed as they are: no paths)
};

class Standin {
 public:
  // Starts the server and waits (bounded) for its origin line; throws when it
  // does not come up.
  explicit Standin(StandinOptions o = {});
  ~Standin();  // stop(); a server that ended badly fails the test
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  const std::string& origin() const { return origin_; }
  // The test authority's certificate (empty with plain HTTP, and under Wine,
  // where the system's own trust holds it), and the environment that makes a
  // libcurl program trust it.
  const std::string& caFile() const { return ca_; }
  std::map<std::string, std::string> clientEnv() const;

  // The admin API (paths below "/_admin/"); throws on a transport error.
  Json adminGet(const std::string& path);
  Json adminPost(const std::string& path, const Json& body = Json::object());

  // Recorded requests with seq > since, optionally only of one path.
  Json requests(std::int64_t since = 0, const std::string& path = "");
  // Waits up to timeoutMs until at least n such requests are recorded.
  Json waitRequests(std::size_t n, const std::string& path = "", int timeoutMs = 10000);
  void fault(const Json& rule) { adminPost("fault", rule); }
  std::string keyFor(const std::string& user);
  void reset() { adminPost("reset"); }
  Json state() { return adminGet("state"); }
  // What the server wrote to its standard error (one line per request).
  std::string log() const;
  // Stops the server: empty when it ended cleanly, else what went wrong with
  // its log. Later calls do nothing.
  std::string stop();

 private:
  int pid_ = -1;  // the server's process; under Wine its number at the broker
  std::string origin_, ca_, errFile_, seedFile_, tmp_;
};

// The folder of a test authority made once per test program (under Wine it
// holds only ca.pem, the broker's authority).
const std::string& testCaDir();

}  // namespace vd::test
