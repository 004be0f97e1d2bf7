#pragma once
// Every exchange with the stats server goes through request(): the origin and
// the path joined as they are, the same few headers, a time limit over the
// whole exchange, system certificate verification, proxy from the environment,
// one DNS cache shared by all requests, and connections kept between requests
// in a process-wide pool of handles.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"
#include "core/json.h"
#include "server/byte_source.h"

namespace vd {

// Where a request goes and with which key; read once from the settings.
struct Endpoint {
  std::string server;  // origin, e.g. "https://stats.valdrake.eu"
  std::string key;     // upload key; "" sends no Authorization header
  static Endpoint of(const Config& c) { return {c.Server(), c.Key()}; }
};

struct Request {
  std::string method = "GET";
  std::string path;         // below the origin, beginning with "/"
  std::string contentType;  // "" for none
  std::chrono::seconds timeout{30};
  std::optional<std::string> body;  // a body held in memory, or
  ByteSource stream;                // one pulled while it is sent (chunked); its error fails the request
  // Receives the answer's body as it arrives; returning an error aborts the
  // exchange with it. Without a sink the body is collected, up to maxBody.
  std::function<Error(std::string_view)> sink;
  std::size_t maxBody = 16 << 20;
};

struct Response {
  long status = 0;
  std::string body;
  std::string date;  // the answer's Date header; "" when it had none
  // Set when the answer's head arrived but its body could not be read whole
  // (a time limit, a dropped connection): the body is then incomplete.
  Error bodyError;
};

// Sends the request. A transport failure before any answer is an error; an
// answer of any status is a Response.
Result<Response> request(const Endpoint& to, const Request& req);

// The answer's body decoded as JSON; nullopt when it arrived incomplete or is
// not JSON. Callers then fail with httpError(status).
std::optional<Json> answerJson(const Response& r);

// "HTTP %d": the error for an unexpected status or an undecodable answer.
Error httpError(long status);

// "scheme://host:port" of an absolute URL (port written out, host in lower
// case); "" when it does not parse.
std::string urlOrigin(const std::string& url);

// Form encoding of one value as in a URL query ("a b&c" -> "a+b%26c").
std::string queryEscape(std::string_view s);

}  // namespace vd
