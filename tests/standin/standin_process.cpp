// What the stand-in harness does the same way on every system: the admin API's
// requests above adminGet/adminPost.
#include "tests/standin/standin_process.h"

#include "core/format.h"

namespace vd::test {

namespace {

// A query parameter's value, percent-encoded but for the unreserved bytes.
std::string queryParam(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      appendHex(out, c, true);
    }
  }
  return out;
}

}  // namespace

Json Standin::requests(std::int64_t since, const std::string& path) {
  std::string q = "requests?since=" + std::to_string(since);
  if (!path.empty()) q += "&path=" + queryParam(path);
  return adminGet(q)["requests"];
}

Json Standin::waitRequests(std::size_t n, const std::string& path, int timeoutMs) {
  std::string q = "requests?wait=" + std::to_string(n) + "&timeout=" + std::to_string(timeoutMs);
  if (!path.empty()) q += "&path=" + queryParam(path);
  return adminGet(q)["requests"];
}

std::string Standin::keyFor(const std::string& user) {
  return adminPost("key", Json{{"user", user}}).value("key", "");
}

}  // namespace vd::test
