#include "tools/standin-server/standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/clock.h"
#include "core/digest.h"
#include "core/files.h"
#include "tools/standin-server/body.h"
#include "tools/standin-server/lua.h"

namespace vd::standin {

namespace fs = std::filesystem;

namespace {

// A non-multipart body stops being read once it grows past 64 MiB, and the request is answered
// with 413.
constexpr std::size_t maxPlainBody = 64u << 20;  // login forms and people tables are small
// Ten minutes, in milliseconds: the longest pause that sleepMs and a fault's delayMs can take.
constexpr int maxDelayMs = 600000;
// Where a multipart request's own Content-Type waits while httplib reads the body raw.
constexpr const char* hiddenType = "X-Standin-Multipart-Type";

// Each byte goes through unsigned char, so std::tolower never receives a negative value.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto secs = floor<seconds>(t);
  // Flooring to whole days counted from the epoch splits the time into a date and a time of day.
  // weekday(...).c_encoding() then gives 0 for Sunday, which indexes days[].
  auto day = floor<std::chrono::days>(secs);
  year_month_day d{day};
  hh_mm_ss tod{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[weekday(day).c_encoding()],
                static_cast<unsigned>(d.day()), months[static_cast<unsigned>(d.month()) - 1], static_cast<int>(d.year()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(jsonEncode(body), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& error) {
  answer(res, status, Json{{"ok", false}, {"error", error}});
}

// Status phrases for the HTML error pages. Any status not listed here gets "Error".
std::string reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    default: return "Error";
  }
}

// Builds a stock-looking proxy error page with the status and phrase as title and heading, for
// example "502 Bad Gateway".
std::string htmlPage(int status) {
  std::string title = std::to_string(status) + " " + reason(status);
  return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
         "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Fields of a form body in their order; a repeated name keeps its first value.
std::vector<std::pair<std::string, std::string>> formFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    // Empty pairs, as "&&" or a trailing '&' produce, are skipped. A pair with no '=' gets an
    // empty value.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    out.emplace_back(formDecode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1)));
  }
  return out;
}

// Uploaded file names become part of a stored file's name: keep only plain characters.
std::string safeName(std::string_view s) {
  std::string out;
  // Keeps at most 120 characters and turns every other character into '_'. Leading dots are then
  // removed, so "../x" becomes "_x" and can never name a hidden file or a parent directory.
  for (char c : s.substr(0, 120)) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  return out.empty() ? "upload" : out;
}

// Merges `in` into `into`: objects key by key, anything else replaced.
void mergeInto(Json& into, const Json& in) {
  // Nested objects merge recursively, and arrays and scalars are replaced whole. For example
  // {"a":{"x":1}} merged with {"a":{"y":2}} gives {"a":{"x":1,"y":2}}.
  for (auto it = in.begin(); it != in.end(); ++it) {
    auto have = into.find(it.key());
    if (have != into.end() && have->is_object() && it->is_object())
      mergeInto(*have, *it);
    else
      into[it.key()] = *it;
  }
}

// Tables anywhere under `v` that hold `code` as one of their texts.
void findCode(const Json& v, const std::string& code, std::vector<const Json*>& out, int depth = 0) {
  // Matching ignores case, and a table is added only once however many of its texts match. The
  // search then goes on into every child, so nested tables that hold the code are found too, down
  // to a depth of 50.
  if (!v.is_object() || depth > 50) return;
  for (auto& [k, x] : v.items()) {
    if (x.is_string() && lower(x.get<std::string>()) == lower(code)) {
      out.push_back(&v);
      break;
    }
  }
  for (auto& [k, x] : v.items()) findCode(x, code, out, depth + 1);
}

// Returns the first listed key whose value is a string, or empty when none of them is.
std::string textOf(const Json& t, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto it = t.find(k); it != t.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// Accepts only a single path component, with no separators, no NUL byte and neither "." nor "..".
bool safeDownloadName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\\') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// Shuts the request's TCP connection down under the library's feet: httplib
// hands handlers no socket, so it is found by its two ports.
bool cutConnection(const httplib::Request& req) {
  std::error_code ec;
  // Walks the process's open descriptors and keeps IPv4 sockets that have a peer. The connection
  // is the one whose local and remote ports match the request's. Returns false when no socket
  // matches or when shutdown fails.
  for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || local.ss_family != AF_INET ||
        peer.ss_family != AF_INET)
      continue;
    auto port = [](const sockaddr_storage& a) { return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port); };
    if (port(local) == req.local_port && port(peer) == req.remote_port) return ::shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

std::string randomCode() {
  static constexpr char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string hex = randomHex(6), out;
  // Each pair of hex digits is one random byte, reduced modulo the 32-letter alphabet. Because 256
  // is a multiple of 32, every letter is equally likely: "ff" gives 255 % 32 = 31, which is '9'.
  for (std::size_t i = 0; i < 6; ++i) out += letters[static_cast<unsigned>(hexValue(hex[i * 2]) * 16 + hexValue(hex[i * 2 + 1])) % 32];
  return out;
}

}  // namespace

namespace {

// One table serves both lookups: from kind to name, and from name to kind.
constexpr std::pair<FaultKind, const char*> kFaultKinds[] = {
    {FaultKind::slow, "slow"}, {FaultKind::stall, "stall"},   {FaultKind::status, "status"},
    {FaultKind::drop, "drop"}, {FaultKind::early, "early"},   {FaultKind::cut, "cut"},
    {FaultKind::revoke, "revoke"}, {FaultKind::redirect, "redirect"},
};

// A number parameter of the query; dflt when absent or not a number.
long numParam(const httplib::Request& req, const char* param, long dflt) {
  if (!req.has_param(param)) return dflt;
  char* end = nullptr;
  std::string v = req.get_param_value(param);
  long n = std::strtol(v.c_str(), &end, 10);
  // A value with trailing characters, like "5x", or an empty value gives the default.
  return (v.empty() || *end) ? dflt : n;
}

}  // namespace

const char* faultKindName(FaultKind k) {
  for (const auto& [kind, name] : kFaultKinds)
    if (kind == k) return name;
  return "";
}

std::optional<FaultKind> faultKindOf(std::string_view name) {
  for (const auto& [kind, n] : kFaultKinds)
    if (n == name) return kind;
  return std::nullopt;
}

// Holds one request's body while it is being handled. parts own the Part objects, and any spooled
// files they hold stay on disk until onRequest removes them.
struct Standin::Body {
  bool multipart = false;
  bool complete = true;  // false when the client or the parser gave up midway
  bool tooLarge = false;
  std::string raw;
  std::vector<std::unique_ptr<Part>> parts;

  // The first part with that name wins, and later parts with the same name are never found.
  const Part* part(const std::string& name) const {
    for (auto& p : parts)
      if (p->name() == name) return p.get();
    return nullptr;
  }
};

// Ranges: a port from 0 to 65535, where 0 means any free port; the record limit up to 2^30; the
// parent pid up to INT_MAX; the other numbers from 1 to 1000000. Each flag that takes a value uses
// up the next argument.
Result<Options> parseOptions(int argc, char** argv) {
  Options o;
  auto need = [&](int& i, const std::string& flag) -> Result<std::string> {
    if (i + 1 >= argc) return fail("missing value after " + flag);
    return std::string(argv[++i]);
  };
  auto number = [](const std::string& flag, const std::string& v, long lo, long hi) -> Result<long> {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || n < lo || n > hi) return fail("bad value for " + flag + ": " + v);
    return n;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    Result<std::string> v;
    if (a == "--http") {
      o.https = false;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--port" || a == "--login-limit" || a == "--lock-seconds" || a == "--record-limit" ||
               a == "--parent-pid") {
      if (!(v = need(i, a))) return fail(v.error());
      long lo = a == "--port" ? 0 : 1;
      long hi = a == "--port" ? 65535 : a == "--record-limit" ? (1L << 30) : a == "--parent-pid" ? 0x7fffffffL : 1000000;
      auto n = number(a, *v, lo, hi);
      if (!n) return fail(n.error());
      if (a == "--parent-pid") o.parentPid = static_cast<int>(*n);
      if (a == "--port") o.port = static_cast<int>(*n);
      if (a == "--login-limit") o.loginLimit = static_cast<int>(*n);
      if (a == "--lock-seconds") o.lockSeconds = static_cast<int>(*n);
      if (a == "--record-limit") o.recordLimit = static_cast<std::size_t>(*n);
    } else if (a == "--cert" || a == "--key" || a == "--seed" || a == "--updates-dir" || a == "--data-dir") {
      if (!(v = need(i, a))) return fail(v.error());
      (a == "--cert" ? o.cert : a == "--key" ? o.key : a == "--seed" ? o.seed : a == "--updates-dir" ? o.updatesDir : o.dataDir) = *v;
    } else {
      return fail("unknown argument: " + a);
    }
  }
  // The check runs only after every flag has been read, so --http can appear anywhere on the
  // command line.
  if (o.https && (o.cert.empty() || o.key.empty())) return fail("HTTPS needs --cert and --key (or give --http)");
  return o;
}

Standin::Standin(Options o) : opt_(std::move(o)) {}

Error Standin::load() {
  if (!opt_.seed.empty()) {
    auto text = readFile(opt_.seed);
    if (!text) return text.error();
    auto j = jsonParse(*text);
    // Besides being readable, the seed must be a JSON object.
    if (!j || !j->is_object()) return Error::make("seed " + opt_.seed + ": not a JSON object");
    seed_ = *j;
  }
  if (!opt_.dataDir.empty()) {
    if (Error e = makeDirs(joinPath(opt_.dataDir, "uploads"))) return e;
  }
  std::lock_guard lock(mu_);
  // When a seed field has the wrong type, Json::value throws inside resetLocked, and the fault is
  // reported against the seed file.
  try {
    resetLocked();
  } catch (const Json::exception& e) {
    return Error::make("seed " + opt_.seed + ": " + e.what());
  }
  return {};
}

// Clears all runtime state and rebuilds the accounts from the seed. The caller must hold mu_. The
// nextSeq_, nextUpload_ and nextFault_ counters are left alone, so sequence numbers keep rising
// across resets and old `since` cursors stay meaningful.
void Standin::resetLocked() {
  clockOffset_ = 0;
  accounts_.clear();
  keys_.clear();
  throttle_.clear();
  uploads_.clear();
  seenLogs_.clear();
  faults_.clear();
  records_.clear();
  for (auto& a : seed_.value("accounts", Json::array())) {
    // Seed entries without a "user" are skipped.
    if (!a.is_object() || !a.contains("user")) continue;
    Account acc;
    acc.user = a.value("user", "");
    acc.email = a.value("email", "");
    acc.password = a.value("password", "");
    acc.code = a.value("code", "");
    // An account seeded without a code gets a random one, which changes on every reset.
    if (acc.code.empty()) acc.code = randomCode();
    acc.items = a.value("items", true);
    acc.uploads = a.value("uploads", true);
    if (a.contains("chars") && a["chars"].is_array()) acc.chars = a["chars"];
    if (a.contains("people") && a["people"].is_object()) acc.people = a["people"];
    // Seeded keys point at this account. When two accounts list the same key, the later account
    // gets it.
    for (auto& k : a.value("keys", Json::array()))
      if (k.is_string()) keys_[k.get<std::string>()] = acc.user;
    accounts_.push_back(std::move(acc));
  }
}

// Wakes both sleepers in sleepMs and waiters in adminRequests, so neither holds shutdown up until
// its own deadline.
void Standin::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  stopCv_.notify_all();
  recorded_.notify_all();
}

void Standin::log(const std::string& line) const {
  if (!opt_.quiet) std::fprintf(stderr, "%s\n", line.c_str());
}

void Standin::sleepMs(int ms) {
  std::unique_lock lock(mu_);
  // Returns early as soon as stop() sets stopping_.
  stopCv_.wait_for(lock, std::chrono::milliseconds(std::clamp(ms, 0, maxDelayMs)), [&] { return stopping_; });
}

void Standin::attach(httplib::Server& server) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // httplib's multipart reader fails on bodies that arrive in small chunks, as
    // streamed uploads do; such bodies are read raw and split by our own parser.
    auto& r = const_cast<httplib::Request&>(req);  // the library's request object is not const
    auto it = r.headers.find("Content-Type");
    // The body is handed over as application/octet-stream, and the real type moves to hiddenType,
    // where readBody and baseRecord look for it.
    if (it != r.headers.end() && !MultipartParser::boundaryOf(it->second).empty()) {
      std::string original = it->second;
      it->second = "application/octet-stream";
      r.headers.emplace(hiddenType, original);
    }
    // Unhandled lets httplib go on routing the request to the handlers below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { onRequest(req, res, nullptr); });
  // POST handlers get the ContentReader, so the body is read inside onRequest and not before it.
  // GET requests get no reader and so have no body.
  server.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    onRequest(req, res, &r);
  });
}

// Matches the user name, or a non-empty email, ignoring case. Callers hold mu_, and the pointer is
// only good until accounts_ grows.
Standin::Account* Standin::account(const std::string& nameOrMail) {
  std::string n = lower(nameOrMail);
  for (auto& a : accounts_)
    if (lower(a.user) == n || (!a.email.empty() && lower(a.email) == n)) return &a;
  return nullptr;
}

// Twenty-four random bytes. The caller holds mu_.
std::string Standin::issueKey(const std::string& user) {
  std::string k = randomHex(24);
  keys_[k] = user;
  return k;
}

std::optional<std::string> Standin::bearerUser(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  // The prefix must be exactly "Bearer ", and everything after those 7 characters is the key.
  if (h.rfind("Bearer ", 0) != 0) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = keys_.find(h.substr(7));
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::optional<Standin::Fault> Standin::takeFault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  // Faults are tried in the order they were added, and an empty method matches any method. "after"
  // lets that many matching requests pass untouched, and "count" sets how many are then hit. For
  // example, after=1 and count=2: the first request passes, the next two get the fault, and the
  // fault is removed.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    if (it->after > 0) {
      --it->after;
      return std::nullopt;
    }
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

Json Standin::baseRecord(const httplib::Request& req, std::int64_t seq) const {
  Json headers = Json::object();
  Json raw = Json::array();
  for (auto [k, v] : req.headers) {
    // httplib's address and port pseudo-headers and the hidden header are left out. The client's
    // original Content-Type is put back in their place.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT" || lower(k) == lower(hiddenType))
      continue;
    if (lower(k) == "content-type" && req.has_header(hiddenType)) v = req.get_header_value(hiddenType);
    std::string lk = lower(k);
    // Repeated headers are joined with ", " in `headers`, while rawHeaders keeps each pair
    // separately and in order.
    headers[lk] = headers.contains(lk) ? headers[lk].get<std::string>() + ", " + v : v;
    raw.push_back(Json::array({k, v}));
  }
  Json query = Json::object();
  for (auto& [k, v] : req.params) query[k] = v;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // timeMs is real wall-clock time and ignores the /_admin/clock offset.
  return Json{{"seq", seq},        {"method", req.method}, {"path", req.path},       {"query", query},
              {"headers", headers}, {"rawHeaders", raw},   {"timeMs", ms.count()}};
}

void Standin::store(Json rec, const httplib::Response& res, const std::optional<Fault>& f) {
  rec["status"] = res.status;
  rec["fault"] = f ? Json(faultKindName(f->kind)) : Json(nullptr);
  // The answer is kept only up to 64 KiB, unless a fault path has already put the full answer in
  // the record.
  if (!rec.contains("response")) rec["response"] = res.body.substr(0, 64 * 1024);
  log(rec["method"].get<std::string>() + " " + rec["path"].get<std::string>() + " -> " + std::to_string(res.status) +
      (f ? std::string(" [") + faultKindName(f->kind) + "]" : ""));
  std::lock_guard lock(mu_);
  auto seq = rec["seq"].get<std::int64_t>();
  // Requests finish out of order, so each record is inserted before the first record with a higher
  // seq. With records 1 and 3 stored, record 2 goes between them.
  auto pos = std::find_if(records_.begin(), records_.end(), [&](const Json& r) { return r["seq"].get<std::int64_t>() > seq; });
  records_.insert(pos, std::move(rec));
  recorded_.notify_all();
}

void Standin::onRequest(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  bool isAdmin = req.path.rfind("/_admin/", 0) == 0;
  // Admin requests get no fault, no sequence number and no record.
  std::optional<Fault> f = isAdmin ? std::nullopt : takeFault(req.method, req.path);
  std::int64_t seq = 0, clockShift = 0;
  {
    std::lock_guard lock(mu_);
    if (!isAdmin) seq = nextSeq_++;
    clockShift = clockOffset_;
  }
  // Every answer carries the server's time, as real servers' do; a test
  // moves it with /_admin/clock.
  res.set_header("Date", httpDate(std::chrono::system_clock::now() + std::chrono::seconds(clockShift)));
  Json rec = isAdmin ? Json() : baseRecord(req, seq);

  // These two faults must act before the body is read, so they skip readBody entirely.
  if (f && (f->kind == FaultKind::early || f->kind == FaultKind::cut)) {
    if (f->kind == FaultKind::early)
      answerEarly(res, reader, *f, rec);
    else
      cutEarly(req, reader, *f, rec);
    store(std::move(rec), res, f);
    return;
  }

  std::string contentType = req.has_header(hiddenType) ? req.get_header_value(hiddenType) : req.get_header_value("Content-Type");
  // Only /api/upload spools parts to files, and only when a data directory is set.
  bool spool = !isAdmin && !opt_.dataDir.empty() && req.path == "/api/upload";
  Body body = readBody(reader, contentType, spool, seq);
  if (isAdmin) {
    try {
      admin(req, res, body);
    } catch (const Json::exception& e) {
      refuse(res, 400, std::string("bad admin request: ") + e.what());
    }
    return;
  }

  recordBody(rec, body, contentType, reader != nullptr);
  respond(req, res, body, seq, f);
  // This runs after respond, so apiUpload has already renamed any file it kept, and only spooled
  // files left unclaimed are still at their old path.
  for (auto& p : body.parts)
    if (!p->spoolPath().empty()) {
      std::error_code ec;
      fs::remove(p->spoolPath(), ec);  // left over when the upload was not kept
    }
  // stall and drop rewrite an answer that has already been built.
  if (f) breakDelivery(res, rec, *f);
  store(std::move(rec), res, f);
}

// Answer before reading a byte of the body, as a server that checks the key
// first does; then read the rest away so the client sees this answer rather
// than a reset connection.
void Standin::answerEarly(httplib::Response& res, const httplib::ContentReader* reader, const Fault& f, Json& rec) {
  // The status defaults to 401. The payload and the reader are held by shared_ptr because the
  // provider runs after this handler has returned.
  res.status = f.status ? f.status : 401;
  auto payload = std::make_shared<std::string>(
      f.body.empty() ? jsonEncode(Json{{"ok", false}, {"error", "invalid key"}}) : f.body);
  std::shared_ptr<httplib::ContentReader> rest;
  if (reader) rest = std::make_shared<httplib::ContentReader>(*reader);
  res.set_header("Connection", "close");
  res.set_content_provider(payload->size(), f.contentType.empty() ? "application/json" : f.contentType,
                           [payload, rest](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // Writes everything in one call. A call at any later offset returns
                             // false.
                             if (offset != 0 || !sink.write(payload->data(), payload->size())) return false;
                             // After the answer has been written, the unread body is drained and
                             // thrown away.
                             if (rest) (*rest)([](const char*, std::size_t) { return true; });
                             return true;
                           });
  rec["bodyRead"] = false;
  rec["response"] = *payload;
}

// Read `bytes` of the body, then the connection goes without an answer.
void Standin::cutEarly(const httplib::Request& req, const httplib::ContentReader* reader, const Fault& f, Json& rec) {
  std::int64_t got = 0;
  // The reader stops only when a chunk brings the count to `bytes` or more, so more may be read:
  // with bytes=100 and 64-byte chunks, got ends at 128.
  if (reader && f.bytes > 0)
    (*reader)([&](const char*, std::size_t n) {
      got += static_cast<std::int64_t>(n);
      return got < f.bytes;
    });
  rec["bodyRead"] = false;
  rec["bytesRead"] = got;
  rec["cut"] = cutConnection(req);
}

// The whole body: a multipart one split into parts (an upload's log and
// SavedVariables spooled to files when `spool`), any other kept raw.
Standin::Body Standin::readBody(const httplib::ContentReader* reader, const std::string& contentType, bool spool,
                                std::int64_t seq) {
  Body body;
  std::string boundary = MultipartParser::boundaryOf(contentType);
  if (reader && !boundary.empty()) {
    body.multipart = true;
    MultipartParser parser(
        boundary,
        [&](const MultipartParser::Header& h) {
          // The header of a new part finishes the part before it.
          if (!body.parts.empty()) body.parts.back()->finish();
          body.parts.push_back(std::make_unique<Part>(h.name, h.filename, h.contentType, opt_.recordLimit));
          // Only "log" and "sv" parts are spooled. The file name carries seq and the part's index,
          // so files from different requests do not collide.
          if (spool && (h.name == "log" || h.name == "sv"))
            body.parts.back()->spoolTo(joinPath(opt_.dataDir, "uploads/.incoming-" + std::to_string(seq) + "-" +
                                                              std::to_string(body.parts.size())));
        },
        [&](std::string_view data) {
          // Data that comes before the first part header is dropped.
          if (!body.parts.empty()) body.parts.back()->add(data);
        });
    // Once parser.add returns false, the reader stops and the body counts as incomplete.
    bool read = (*reader)([&](const char* data, std::size_t n) { return parser.add({data, n}); });
    if (!body.parts.empty()) body.parts.back()->finish();
    body.complete = read && parser.complete();
  } else if (reader) {
    // Reading stops at the first chunk that pushes the body over the cap, which also leaves
    // complete false.
    body.complete = (*reader)([&](const char* data, std::size_t n) {
      body.raw.append(data, n);
      if (body.raw.size() > maxPlainBody) body.tooLarge = true;
      return !body.tooLarge;
    });
  }
  return body;
}

// The body in the record: its parts, or its bytes with the form fields and
// the JSON read from them. `sent`: the request had a body to read.
void Standin::recordBody(Json& rec, const Body& body, const std::string& contentType, bool sent) const {
  rec["bodyRead"] = true;
  rec["complete"] = body.complete;
  rec["multipart"] = body.multipart;
  if (body.multipart) {
    Json parts = Json::array();
    for (auto& p : body.parts) parts.push_back(p->record());
    rec["parts"] = parts;
  } else if (sent) {
    rec["bodySize"] = body.raw.size();
    // bodySize gives the full length, while body holds only the first recordLimit bytes.
    rec["body"] = body.raw.substr(0, opt_.recordLimit);
    if (contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
      Json form = Json::object(), order = Json::array();
      for (auto& [k, v] : formFields(body.raw)) {
        // form keeps the first value of each name, and formOrder lists every name, repeats
        // included.
        if (!form.contains(k)) form[k] = v;
        order.push_back(k);
      }
      rec["form"] = form;
      rec["formOrder"] = order;
    }
    // Any body that parses as JSON is recorded, whatever its content type.
    if (auto j = jsonParse(body.raw)) rec["json"] = *j;
  }
}

// The answer: a fault's own, a refusal of a broken body, or the API's.
void Standin::respond(const httplib::Request& req, httplib::Response& res, Body& body, std::int64_t seq,
                      const std::optional<Fault>& f) {
  const FaultKind* kind = f ? &f->kind : nullptr;
  // The caller's key is removed before the API runs, so this same request is already refused with
  // 401 by a keyed endpoint.
  if (kind && *kind == FaultKind::revoke) {
    std::string h = req.get_header_value("Authorization");
    std::lock_guard lock(mu_);
    if (h.rfind("Bearer ", 0) == 0) keys_.erase(h.substr(7));
  }
  // slow only adds a pause. The answer after it is the normal one.
  if (kind && *kind == FaultKind::slow) sleepMs(f->delayMs);

  if (kind && *kind == FaultKind::redirect) {
    int st = f->status ? f->status : 302;
    res.status = st;
    res.set_header("Location", f->location);
    res.set_content(htmlPage(st), "text/html");
  } else if (kind && *kind == FaultKind::status) {
    int st = f->status ? f->status : 500;
    res.status = st;
    res.set_content(f->body.empty() ? htmlPage(st) : f->body, f->contentType.empty() ? "text/html" : f->contentType);
  } else if (!body.complete && !body.tooLarge) {
    refuse(res, 400, body.multipart ? "bad multipart body" : "incomplete body");
  } else if (body.tooLarge) {
    refuse(res, 413, "body too large");
  } else {
    api(req, res, body, seq);
  }
}

// "stall": headers and half the body now, the rest after the pause, so a
// time limit strikes while the client reads the body. "drop": the whole
// answer promised, half of it sent, then the connection cut.
void Standin::breakDelivery(httplib::Response& res, Json& rec, const Fault& f) {
  // Every other kind leaves the answer as it is.
  if (f.kind != FaultKind::stall && f.kind != FaultKind::drop) return;
  auto full = std::make_shared<std::string>(res.body);
  std::string ct = res.get_header_value("Content-Type");
  res.body.clear();
  if (f.kind == FaultKind::stall) {
    int delay = f.delayMs;
    res.set_content_provider(full->size(), ct.empty() ? "application/octet-stream" : ct,
                             [this, full, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::size_t half = full->size() / 2;
                               // The first call sends the first half. The next call comes at
                               // offset half, waits, and sends the rest: for a 10-byte body, 5
                               // bytes, then the pause, then 5 bytes. With 0 or 1 bytes, half is
                               // 0, so everything is sent after the pause.
                               if (offset == 0 && half > 0) return sink.write(full->data(), half);
                               sleepMs(delay);
                               return sink.write(full->data() + offset, full->size() - offset);
                             });
  } else {
    res.set_content_provider(full->size(), ct.empty() ? "application/octet-stream" : ct,
                             [full](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && full->size() > 1) sink.write(full->data(), full->size() / 2);
                               // Returning false makes httplib give up on the response after half
                               // the promised length, and nothing at all is sent for bodies of one
                               // byte or less.
                               return false;
                             });
  }
  // The record shows the whole answer that was meant to be sent.
  rec["response"] = *full;
}

void Standin::api(const httplib::Request& req, httplib::Response& res, Body& body, std::int64_t seq) {
  const std::string& p = req.path;
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (p == "/api/login" && !get) return apiLogin(res, body);
  if (p == "/api/version" && get) return apiVersion(res);
  // Any other GET is tried as an update download first, and a download needs no key.
  if (get && serveDownload(req, res)) return;

  static const std::set<std::string> keyed = {"/api/upload", "/api/logout", "/api/verify", "/api/items/upload",
                                              "/api/people"};
  // Of the keyed paths, only upload (as a key check) and verify answer GET. Every other GET on
  // them, and any path not in the set, gets 404.
  if (!keyed.count(p) || (get && p != "/api/upload" && p != "/api/verify")) return refuse(res, 404, "not found");
  auto user = bearerUser(req);
  if (!user) return refuse(res, 401, "invalid key");

  if (p == "/api/upload" && get) return answer(res, 200, Json{{"ok", true}, {"user", *user}});
  if (p == "/api/logout") {
    std::lock_guard lock(mu_);
    // bearerUser has already confirmed the "Bearer " prefix, so substr(7) is the key.
    keys_.erase(req.get_header_value("Authorization").substr(7));
    return answer(res, 200, Json{{"ok", true}});
  }
  if (p == "/api/upload") return apiUpload(res, *user, body, seq);
  if (p == "/api/verify" && get) {
    std::lock_guard lock(mu_);
    Account* a = account(*user);
    if (!a) return refuse(res, 401, "invalid key");
    return answer(res, 200, Json{{"ok", true}, {"chars", a->chars}, {"code", a->code}});
  }
  if (p == "/api/verify") return apiVerifySend(res, *user, body);
  if (p == "/api/items/upload") return apiItems(res, *user, body);
  // The only path left is a POST to /api/people.
  return apiPeople(res, *user, body);
}

void Standin::apiLogin(httplib::Response& res, const Body& body) {
  std::string username, password;
  bool haveUser = false, havePass = false;
  for (auto& [k, v] : formFields(body.raw)) {
    if (k == "username" && !haveUser) username = v, haveUser = true;
    if (k == "password" && !havePass) password = v, havePass = true;
  }
  // An empty password gets past this check, but it can never match, because the comparison below
  // requires a non-empty stored password.
  if (username.empty() || !havePass) return refuse(res, 400, "missing username or password");
  std::lock_guard lock(mu_);
  // The throttle is keyed by the lowered name as it was typed, so one account's user name and
  // email are throttled separately. Unknown names get an entry as well.
  Throttle& t = throttle_[lower(username)];
  if (t.lockedUntil > unixSeconds(Clock::now())) return refuse(res, 429, "too many failed logins, try again later");
  Account* a = account(username);
  // The constant-time compare runs only after the lengths match.
  bool good = a && a->password.size() == password.size() &&
              CRYPTO_memcmp(a->password.data(), password.data(), password.size()) == 0 && !a->password.empty();
  if (!good) {
    // With a limit of 3 and a lock of 60, the third wrong password locks the name for 60 seconds
    // and resets the count. Until then even the right password gets 429.
    if (++t.failures >= opt_.loginLimit) {
      t.failures = 0;
      t.lockedUntil = unixSeconds(Clock::now()) + opt_.lockSeconds;
    }
    return refuse(res, 401, "wrong username or password");
  }
  throttle_.erase(lower(username));
  answer(res, 200, Json{{"ok", true}, {"user", a->user}, {"key", issueKey(a->user)}});
}

void Standin::apiUpload(httplib::Response& res, const std::string& user, Body& body, std::int64_t seq) {
  const Part* lg = body.part("log");
  const Part* sv = body.part("sv");
  {
    std::lock_guard lock(mu_);
    Account* a = account(user);
    if (a && !a->uploads) return answer(res, 200, Json{{"ok", false}, {"error", "uploads are disabled for this account"}});
  }
  // These refusals come back as HTTP 200 with ok false, not as HTTP errors.
  if (!body.multipart || !lg) return answer(res, 200, Json{{"ok", false}, {"error", "missing log"}});
  // isGzip() is true only when the part was recognised as gzip and decoded to a clean end.
  if (!lg->isGzip()) return answer(res, 200, Json{{"ok", false}, {"error", "log is not gzip"}});
  if (lg->contentSize() == 0) return answer(res, 200, Json{{"ok", false}, {"error", "empty log"}});

  std::lock_guard lock(mu_);
  // Duplicates are detected by the hash of the decoded log, across all users. A duplicate keeps no
  // files, and onRequest deletes its spooled ones.
  if (seenLogs_.count(lg->contentSha())) return answer(res, 200, Json{{"ok", true}, {"duplicate", true}});
  seenLogs_.insert(lg->contentSha());
  Upload u;
  u.id = nextUpload_++;
  u.seq = seq;
  u.user = user;
  // A trailing ".gz" is removed, but only from names longer than the suffix.
  u.name = lg->filename().size() > 3 && lg->filename().ends_with(".gz") ? lg->filename().substr(0, lg->filename().size() - 3)
                                                                         : lg->filename();
  u.sha256 = lg->contentSha();
  u.size = lg->contentSize();
  u.sv = sv != nullptr;
  u.svSize = sv ? sv->contentSize() : 0;
  auto keepFile = [&](const Part* part, const std::string& name) -> std::string {
    if (!part || part->spoolPath().empty()) return {};
    // The kept file is named by upload id and sanitized name, for example id 7 and "combat.txt"
    // give uploads/7-combat.txt.
    std::string dest = joinPath(opt_.dataDir, "uploads/" + std::to_string(u.id) + "-" + safeName(name));
    std::error_code ec;
    fs::rename(part->spoolPath(), dest, ec);
    // When the rename fails, the path stays empty, and the spooled file is removed later like any
    // unclaimed one.
    return ec ? std::string() : dest;
  };
  u.file = keepFile(lg, u.name);
  u.svFile = keepFile(sv, "Valdrake.lua");
  uploads_.push_back(u);
  answer(res, 200, Json{{"ok", true}, {"duplicate", false}, {"id", u.id}});
}

void Standin::apiVerifySend(httplib::Response& res, const std::string& user, const Body& body) {
  std::lock_guard lock(mu_);
  Account* a = account(user);
  if (!a) return refuse(res, 401, "invalid key");
  Json verified = Json::array(), errors = Json::array();
  int files = 0;
  for (auto& p : body.parts) {
    if (p->name() != "sv") continue;
    ++files;
    // Each "sv" part is read on its own, and its faults are reported by its position among the sv
    // parts.
    auto top = parseLua(p->content());
    if (!top) {
      errors.push_back("file " + std::to_string(files) + " cannot be read: " + top.error().text());
      continue;
    }
    std::vector<const Json*> found;
    findCode(*top, a->code, found);
    for (const Json* t : found) {
      std::string name = textOf(*t, {"name", "char", "character"});
      if (name.empty()) {
        errors.push_back("file " + std::to_string(files) + " holds the code but no character name");
        continue;
      }
      // A missing or non-number level counts as 0, and any fraction is dropped.
      double level = t->contains("level") && (*t)["level"].is_number() ? (*t)["level"].get<double>() : 0;
      Json ch = {{"name", name},
                 {"level", static_cast<std::int64_t>(level)},
                 {"class", textOf(*t, {"class"})}};
      auto& chars = a->chars;
      // A character already listed under the same name is replaced; otherwise the new one is
      // added.
      auto same = std::find_if(chars.begin(), chars.end(), [&](const Json& c) { return c.value("name", "") == name; });
      if (same != chars.end())
        *same = ch;
      else
        chars.push_back(ch);
      if (std::find(verified.begin(), verified.end(), Json(name)) == verified.end()) verified.push_back(name);
    }
  }
  if (files == 0) errors.push_back("no SavedVariables file was sent");
  if (verified.empty() && errors.empty()) errors.push_back("the code " + a->code + " was not found in the sent files");
  // Once any character is verified, all collected errors are thrown away. The answer has ok true
  // either way.
  if (!verified.empty()) errors = Json::array();
  answer(res, 200, Json{{"ok", true}, {"chars", a->chars}, {"code", a->code}, {"verified", verified}, {"errors", errors}});
}

void Standin::apiItems(httplib::Response& res, const std::string& user, const Body& body) {
  {
    std::lock_guard lock(mu_);
    Account* a = account(user);
    // An account that is not found is not refused here. Its scan is parsed but counted nowhere.
    if (a && !a->items) return answer(res, 200, Json{{"ok", false}, {"error", "not allowed"}});
  }
  const Part* p = body.part("items");
  if (!p) return answer(res, 200, Json{{"ok", false}, {"error", "missing items"}});
  if (!p->isGzip()) return answer(res, 200, Json{{"ok", false}, {"error", "items is not gzip"}});
  auto top = parseLua(p->content());
  if (!top) return answer(res, 200, Json{{"ok", false}, {"error", "unreadable scan: " + top.error().text()}});
  auto it = top->find("ValdrakeItems");
  if (it == top->end() || !it->is_object()) return answer(res, 200, Json{{"ok", false}, {"error", "no item scan"}});
  // A scan keeps its items under "items"; older scans keep them at the top.
  const Json& items = it->contains("items") && (*it)["items"].is_object() ? (*it)["items"] : *it;
  std::int64_t n = 0;
  // Only object-valued entries count as items.
  for (auto& [k, v] : items.items())
    if (v.is_object()) ++n;
  std::lock_guard lock(mu_);
  if (Account* a = account(user)) a->itemsReceived += n;
  answer(res, 200, Json{{"ok", true}, {"items", n}});
}

void Standin::apiPeople(httplib::Response& res, const std::string& user, const Body& body) {
  auto j = jsonParse(body.raw);
  // The body is taken as raw JSON, so a multipart request ends up here as "bad json".
  if (!j || !j->is_object()) return refuse(res, 400, "bad json");
  Json tables = j->value("tables", Json());
  if (!tables.is_null() && !tables.is_array()) return refuse(res, 400, "tables must be a list");
  // Every table is checked before anything merges, so one bad entry leaves the account unchanged.
  if (tables.is_array())
    for (auto& t : tables)
      if (!t.is_object()) return refuse(res, 400, "tables must hold objects");
  std::lock_guard lock(mu_);
  Account* a = account(user);
  if (!a) return refuse(res, 401, "invalid key");
  if (tables.is_array())
    for (auto& t : tables) mergeInto(a->people, t);
  answer(res, 200, Json{{"ok", true}, {"people", a->people}});
}

void Standin::apiVersion(httplib::Response& res) {
  // No updates directory, or no readable manifest, gives an empty object.
  if (opt_.updatesDir.empty()) return answer(res, 200, Json::object());
  std::string path = joinPath(opt_.updatesDir, "manifest.json");
  auto text = readFile(path);
  if (!text) return answer(res, 200, Json::object());
  auto j = jsonParse(*text);
  if (!j || !j->is_object()) {
    // Served as it is, so tests can hand the client a broken manifest.
    res.status = 200;
    res.set_content(*text, "application/json");
    return;
  }
  // Entries without "sha256" or "size" get them from the file they point at.
  for (auto& [k, e] : j->items()) {
    if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
    std::string url = e["url"];
    // Takes the text after the last '/', or the whole url when it has none.
    std::string name = url.substr(url.rfind('/') + 1);
    if (!safeDownloadName(name)) continue;
    // An entry that already has both values is left untouched.
    if (e.contains("sha256") && e.contains("size")) continue;
    auto data = readFile(joinPath(opt_.updatesDir, name));
    if (!data) continue;
    if (!e.contains("sha256")) e["sha256"] = sha256Hex(*data);
    if (!e.contains("size")) e["size"] = data->size();
  }
  answer(res, 200, *j);
}

bool Standin::serveDownload(const httplib::Request& req, httplib::Response& res) {
  if (opt_.updatesDir.empty()) return false;
  std::string name;
  // /updates/<name> serves a file directly. Any other path must equal some manifest url once that
  // url's query is removed.
  if (req.path.rfind("/updates/", 0) == 0) {
    name = req.path.substr(9);
  } else {
    auto text = readFile(joinPath(opt_.updatesDir, "manifest.json"));
    auto j = text ? jsonParse(*text) : std::nullopt;
    if (!j || !j->is_object()) return false;
    for (auto& [k, e] : j->items()) {
      if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
      std::string url = e["url"];
      if (url.substr(0, url.find('?')) == req.path) name = req.path.substr(req.path.rfind('/') + 1);
    }
    if (name.empty()) return false;
  }
  // A name with a separator, like the "a/b" from /updates/a/b, is refused, and api then answers
  // 404.
  if (!safeDownloadName(name)) return false;
  std::string file = joinPath(opt_.updatesDir, name);
  auto meta = fileMeta(file);
  // Directories and missing files are not served.
  if (!meta || meta->isDir()) return false;
  auto data = readFile(file);
  if (!data) return false;
  res.status = 200;
  res.set_content(*data, "application/octet-stream");
  return true;
}

// The caller holds mu_. Keys are listed under the account whose user name they map to, compared
// exactly.
Json Standin::stateJson() {
  Json accounts = Json::array();
  for (auto& a : accounts_) {
    Json keys = Json::array();
    for (auto& [k, u] : keys_)
      if (u == a.user) keys.push_back(k);
    accounts.push_back(Json{{"user", a.user},   {"email", a.email},   {"code", a.code},
                            {"items", a.items}, {"uploads", a.uploads}, {"chars", a.chars},
                            {"people", a.people}, {"keys", keys},     {"itemsReceived", a.itemsReceived}});
  }
  Json uploads = Json::array();
  for (auto& u : uploads_)
    uploads.push_back(Json{{"id", u.id},     {"seq", u.seq},   {"user", u.user},     {"name", u.name},
                           {"size", u.size}, {"sha256", u.sha256}, {"sv", u.sv},       {"svSize", u.svSize},
                           {"file", u.file}, {"svFile", u.svFile}});
  Json faults = Json::array();
  for (auto& f : faults_)
    faults.push_back(Json{{"id", f.id},       {"method", f.method}, {"path", f.path},   {"kind", faultKindName(f.kind)},
                          {"count", f.count}, {"after", f.after},   {"delayMs", f.delayMs}, {"status", f.status}});
  return Json{{"accounts", accounts}, {"uploads", uploads}, {"faults", faults}};
}

// Routes marked true run under mu_, which admin() takes. The others lock for themselves:
// adminRequests needs a unique_lock to wait on.
const Standin::AdminRoute Standin::kAdminRoutes[] = {
    {"GET", "requests", &Standin::adminRequests, false},
    {"GET", "state", &Standin::adminState, false},
    {"POST", "reset", &Standin::adminReset, true},
    {"POST", "clock", &Standin::adminClock, true},
    {"POST", "requests/clear", &Standin::adminClearRequests, true},
    {"POST", "faults/clear", &Standin::adminClearFaults, true},
    {"POST", "fault", &Standin::adminFault, true},
    {"POST", "revoke", &Standin::adminRevoke, true},
    {"POST", "key", &Standin::adminKey, true},
    {"POST", "account", &Standin::adminAccount, true},
};

void Standin::admin(const httplib::Request& req, httplib::Response& res, const Body& body) {
  const std::string p = req.path.substr(8);  // after "/_admin/"
  Json in = Json::object();
  // A POST without a body gives an empty object, and the body of a GET is ignored.
  if (req.method == "POST" && !body.raw.empty()) {
    auto j = jsonParse(body.raw);
    if (!j || !j->is_object()) return refuse(res, 400, "body must be a JSON object");
    in = *j;
  }
  for (const AdminRoute& r : kAdminRoutes) {
    if (req.method != r.method || p != r.path) continue;
    if (!r.locked) return (this->*r.handler)(req, res, in);
    std::lock_guard lock(mu_);
    return (this->*r.handler)(req, res, in);
  }
  refuse(res, 404, "not found");
}

// The records after `since` (of one path), waiting up to `timeout` ms until
// there are `wait` of them.
void Standin::adminRequests(const httplib::Request& req, httplib::Response& res, const Json&) {
  std::int64_t since = numParam(req, "since", 0);
  std::string path = req.has_param("path") ? req.get_param_value("path") : "";
  long want = numParam(req, "wait", 0);
  // The timeout defaults to 10000 ms and is clamped to the range 0 to 60000.
  long timeoutMs = std::clamp(numParam(req, "timeout", 10000), 0L, 60000L);
  std::unique_lock lock(mu_);
  auto pick = [&] {
    Json out = Json::array();
    for (auto& r : records_)
      if (r["seq"].get<std::int64_t>() > since && (path.empty() || r["path"] == path)) out.push_back(r);
    return out;
  };
  Json out = pick();
  bool timedOut = false;
  if (want > 0 && static_cast<long>(out.size()) < want) {
    // On each wake, the predicate picks the records again while holding the lock. With wait=2 and
    // one matching record, it returns at the next matching store, on stop(), or when the deadline
    // passes.
    timedOut = !recorded_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      out = pick();
      return stopping_ || static_cast<long>(out.size()) >= want;
    });
  }
  answer(res, 200, Json{{"requests", out}, {"timedOut", timedOut}});
}

void Standin::adminState(const httplib::Request&, httplib::Response& res, const Json&) {
  std::lock_guard lock(mu_);
  answer(res, 200, stateJson());
}

void Standin::adminReset(const httplib::Request&, httplib::Response& res, const Json&) {
  resetLocked();
  answer(res, 200, Json{{"ok", true}});
}

void Standin::adminClock(const httplib::Request&, httplib::Response& res, const Json& in) {
  auto it = in.find("offsetSeconds");
  // The offset must be an integer, so 1.5 is refused.
  if (it == in.end() || !it->is_number_integer()) return refuse(res, 400, "offsetSeconds must be an integer");
  clockOffset_ = it->get<std::int64_t>();
  answer(res, 200, Json{{"ok", true}});
}

void Standin::adminClearRequests(const httplib::Request&, httplib::Response& res, const Json&) {
  records_.clear();
  answer(res, 200, Json{{"ok", true}});
}

void Standin::adminClearFaults(const httplib::Request&, httplib::Response& res, const Json&) {
  faults_.clear();
  answer(res, 200, Json{{"ok", true}});
}

void Standin::adminFault(const httplib::Request&, httplib::Response& res, const Json& in) {
  Fault f;
  // A non-string field here throws, and onRequest turns that into a 400.
  std::optional<FaultKind> kind = faultKindOf(in.value("kind", ""));
  f.path = in.value("path", "");
  f.method = in.value("method", "");
  if (!kind) return refuse(res, 400, "kind must be slow, stall, status, drop, early, cut, revoke or redirect");
  f.kind = *kind;
  if (f.path.empty() || f.path[0] != '/') return refuse(res, 400, "path must begin with /");
  f.count = in.value("count", 1);
  f.after = in.value("after", 0);
  f.delayMs = std::clamp(in.value("delayMs", 0), 0, maxDelayMs);
  f.status = in.value("status", 0);
  f.body = in.value("body", "");
  f.contentType = in.value("contentType", "");
  f.bytes = in.value("bytes", std::int64_t{0});
  f.location = in.value("location", "");
  if (f.kind == FaultKind::redirect && f.location.empty()) return refuse(res, 400, "a redirect needs a location");
  // A status of 0 means the fault kind's own default.
  if (f.count < 1 || f.after < 0 || (f.status != 0 && (f.status < 100 || f.status > 599)))
    return refuse(res, 400, "bad count, after or status");
  f.id = nextFault_++;
  faults_.push_back(f);
  answer(res, 200, Json{{"ok", true}, {"id", f.id}});
}

void Standin::adminRevoke(const httplib::Request&, httplib::Response& res, const Json& in) {
  int n = 0;
  std::string key = in.value("key", ""), user = in.value("user", "");
  for (auto it = keys_.begin(); it != keys_.end();) {
    // The key must match exactly, while the user matches regardless of case. A request can give
    // both.
    if ((!key.empty() && it->first == key) || (!user.empty() && lower(it->second) == lower(user))) {
      it = keys_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  answer(res, 200, Json{{"ok", true}, {"revoked", n}});
}

void Standin::adminKey(const httplib::Request&, httplib::Response& res, const Json& in) {
  // The lookup also accepts an email address.
  Account* a = account(in.value("user", ""));
  if (!a) return refuse(res, 404, "no such account");
  answer(res, 200, Json{{"ok", true}, {"user", a->user}, {"key", issueKey(a->user)}});
}

void Standin::adminAccount(const httplib::Request&, httplib::Response& res, const Json& in) {
  std::string user = in.value("user", "");
  if (user.empty()) return refuse(res, 400, "user is required");
  Account* a = account(user);
  if (!a) {
    accounts_.push_back(Account{});
    // A new account gets a random code. Its password stays empty until one is given, so it cannot
    // log in.
    a = &accounts_.back();
    a->user = user;
    a->code = randomCode();
  }
  // Only fields present in the request are changed.
  if (in.contains("email")) a->email = in.value("email", "");
  if (in.contains("password")) a->password = in.value("password", "");
  if (in.contains("code")) a->code = in.value("code", "");
  if (in.contains("items")) a->items = in.value("items", true);
  if (in.contains("uploads")) a->uploads = in.value("uploads", true);
  if (in.contains("chars") && in["chars"].is_array()) a->chars = in["chars"];
  if (in.contains("people") && in["people"].is_object()) a->people = in["people"];
  answer(res, 200, Json{{"ok", true}});
}

}  // namespace vd::standin
