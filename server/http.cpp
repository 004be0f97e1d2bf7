#include "server/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/language.h"
#ifdef _WIN32
#include "core/server_cert.h"
#endif
#include "core/version.h"

namespace vd {

namespace {

// The DNS cache is shared by all requests, under libcurl's lock callbacks.
// Nothing else is: libcurl does not support sharing connections between
// threads that run at the same time, and a shared TLS session cache is
// touched without the share's lock when a connection is closed through the
// connection cache's own closing handle (which has no share). Each pooled
// handle keeps its own connections and TLS sessions.
class Shared {
 public:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  CURLSH* get() const { return share_; }
  static Shared& instance() {
    // Lives for the whole process: requests may still run on detached
    // threads while the process ends.
    static Shared* s = new Shared();
    return *s;
  }

 private:
  // One lock per kind of data, as libcurl asks.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mu_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->mu_[slot(data)].unlock(); }
  static std::size_t slot(curl_lock_data d) { return static_cast<std::size_t>(d) % kSlots; }
  static constexpr std::size_t kSlots = 8;
  CURLSH* share_;
  std::mutex mu_[kSlots];
};

// Easy handles, each in one request at a time and kept between requests with
// its connections. They belong to the process, not to a thread: a thread may
// end at any moment without anything of libcurl's being cleaned up at its
// exit (no thread-local object with a destructor: MinGW's emulated
// thread-local storage is freed before such destructors run). Lives for the
// whole process, like Shared.
class HandlePool {
 public:
  static HandlePool& instance() {
    static HandlePool* p = new HandlePool();
    return *p;
  }
  // An idle handle, or a new one when all are in requests; nullptr when
  // libcurl cannot make one.
  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();  // the most recent: its connections are the warmest
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // Back to the pool with its connections, its options cleared; beyond
  // kKeep idle handles (a burst of requests) it is cleaned up here instead,
  // by the thread that used it.
  void give(CURL* h) {
    curl_easy_reset(h);
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kKeep) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  HandlePool() { idle_.reserve(kKeep); }
  static constexpr std::size_t kKeep = 8;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

// One request's handle, from the pool and back to it.
class PooledHandle {
 public:
  PooledHandle() : h_(HandlePool::instance().take()) {}
  ~PooledHandle() {
    if (h_) HandlePool::instance().give(h_);
  }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  const Request* req;
  CURL* handle;
  Response resp;
  Error failure;  // from the body source or the sink
  bool sinkRefused = false;  // the failure is the caller's sink refusing the answer's body
  std::string certHost;     // an https request's host, whose certificate onConnected judges (Windows)
  std::string certProblem;  // why onConnected refused the server
};

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  auto got = t->req->stream(buf, size * n);
  if (!got) {
    t->failure = got.error();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::size_t len = size * n;
  // A redirect's page is nobody's answer.
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  if (isRedirect(status)) return len;
  if (t->req->sink) {
    if (Error e = t->req->sink(std::string_view(data, len))) {
      t->failure = e;
      t->sinkRefused = true;
      return 0;
    }
    return len;
  }
  if (t->resp.body.size() + len > t->req->maxBody) {
    t->failure = Error::make("answer too large");
    return 0;
  }
  t->resp.body.append(data, len);
  return len;
}

#ifdef _WIN32
// On Windows the server's certificate is judged here, once the handshake is
// done and before any byte of the request leaves: Wine's Schannel completes
// a handshake with any certificate at all, and curl's own check (taken only
// with a bundle named) fails under Wine even for a trusted authority. On
// Windows itself Schannel has already checked; this check agrees with it.
int onConnected(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  if (t->certHost.empty()) return CURL_PREREQFUNC_OK;  // plain http
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(t->handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals) {
    t->certProblem = "no TLS connection to check";
    return CURL_PREREQFUNC_ABORT;
  }
  t->certProblem = os::serverCertificateProblem(info->internals, t->certHost);
  return t->certProblem.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}
#endif

// The trust store: the system's. A build with its tests also takes the bundle
// the standard variables name (how a test authority is trusted); a release
// never does, so a variable left set by another program cannot narrow it to
// one bundle that lacks the system's roots. Verification is never switched
// off.
const char* caBundle() {
#ifdef VD_CA_BUNDLE_FROM_ENV
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    if (const char* v = std::getenv(name); v && *v) return v;
#endif
  return nullptr;
}

}  // namespace

std::optional<Json> answerJson(const Response& r) {
  if (r.bodyError) return std::nullopt;
  return jsonParse(r.body);
}

Error httpError(long status) { return Error::make(format("HTTP %d", {status})); }

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      appendHex(out, c, true);
    }
  }
  return out;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// "scheme://host:port" of an absolute URL, the port always written out and
// the host lower-cased; "" when it does not parse.
std::string originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  auto part = [&](CURLUPart what, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u.get(), what, &v, flags) != CURLUE_OK || !v) return std::string();
    std::string out(v);
    curl_free(v);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME, 0), host = part(CURLUPART_HOST, 0);
  std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return "";
  return scheme + "://" + host + ":" + port;
}

#ifdef _WIN32
// The host of an https URL, without an IPv6 address's brackets; "" for any
// other scheme.
std::string httpsHostOf(const std::string& url) {
  std::string origin = originOf(url);
  if (origin.rfind("https://", 0) != 0) return "";
  std::string host = origin.substr(8, origin.rfind(':') - 8);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}
#endif

// The transfer's options: where, how long, which protocols and trust, and
// where the answer goes. Redirects are judged by request(), never followed
// by libcurl: the key, the cookie and the body must not reach another origin.
void setTransferOptions(CURL* h, Transfer& t, CURLSH* share, const std::string& url) {
#ifdef _WIN32
  t.certHost = httpsHostOf(url);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onConnected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
#endif
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(t.req->timeout).count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // Schannel checks the revocation of the whole chain and by default fails
  // when it cannot: behind a TLS-intercepting antivirus or with the
  // revocation servers out of reach every request would. A certificate known
  // to be revoked is still refused.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  if (const char* ca = caBundle()) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
}

// The request's own headers: the key, the language, the body's type.
std::unique_ptr<curl_slist, ListDeleter> requestHeaders(const Endpoint& to, const Request& req,
                                                        const std::string& method) {
  curl_slist* raw = nullptr;
  if (!to.key.empty()) raw = curl_slist_append(raw, ("Authorization: Bearer " + to.key).c_str());
  if (interfaceHungarian()) raw = curl_slist_append(raw, "Cookie: lang=hu");
  if (!req.contentType.empty() && method == req.method)  // not a POST turned into a GET
    raw = curl_slist_append(raw, ("Content-Type: " + req.contentType).c_str());
  else if (method == "POST")
    raw = curl_slist_append(raw, "Content-Type:");  // libcurl would add a form type of its own
  // No "Expect: 100-continue" round trip before a body.
  raw = curl_slist_append(raw, "Expect:");
  if (method == "POST" && req.stream) raw = curl_slist_append(raw, "Transfer-Encoding: chunked");
  return std::unique_ptr<curl_slist, ListDeleter>(raw);
}

// The method and what it sends: a streamed body is pulled while it goes.
void setMethod(CURL* h, Transfer& t, const std::string& method, const std::string* body) {
  static const std::string noBody;
  if (!body) body = &noBody;
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (t.req->stream) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    }
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// What a finished transfer comes to: the answer, or the error that stands
// for it. An answer whose body failed carries that failure as bodyError.
Result<Response> outcome(CURL* h, Transfer& t, CURLcode rc, const std::string& url, const std::string& method,
                         std::string* location) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = status;
  // The server's clock, for the setup check.
  if (curl_header* date = nullptr; status != 0 && curl_easy_header(h, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK && date)
    t.resp.date = date->value;
  if (rc == CURLE_OK) {
    char* target = nullptr;
    if (isRedirect(status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
      *location = target;
    return std::move(t.resp);
  }

  // A body the sink refused belongs to the answer, so that its status is
  // judged first (an error page is "HTTP n" however long it is).
  if (t.sinkRefused && status != 0) {
    t.resp.bodyError = t.failure;
    return std::move(t.resp);
  }
  // A failure of our own body source is the request's error, whatever came
  // back.
  if (t.failure) return fail(t.failure);
  // A server refused after the handshake fails as one OpenSSL refuses in it.
  if (!t.certProblem.empty())
    return fail(format("%s %s: %s: %s",
                       {method, url, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), t.certProblem}));
  Error e = Error::make(format("%s %s: %s", {method, url, curl_easy_strerror(rc)}));
  if (status == 0) return fail(e);
  t.resp.bodyError = e;
  return std::move(t.resp);
}

// One exchange with one URL; a redirect's target, if any, in *location.
Result<Response> exchange(const Endpoint& to, const Request& req, const std::string& url, const std::string& method,
                          const std::string* body, std::string* location) {
  CURLSH* share = Shared::instance().get();  // first: libcurl's global set-up
  PooledHandle curl;
  if (!curl.get()) return fail("http: cannot start a request");
  CURL* h = curl.get();
  Transfer t{&req, h, {}, {}};
  setTransferOptions(h, t, share, url);
  auto headers = requestHeaders(to, req, method);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  setMethod(h, t, method, body);
  CURLcode rc = curl_easy_perform(h);
  return outcome(h, t, rc, url, method, location);
}

constexpr int kMaxRedirects = 10;

}  // namespace

std::string urlOrigin(const std::string& url) { return originOf(url); }

Result<Response> request(const Endpoint& to, const Request& req) {
  const std::string home = originOf(to.server);
  std::string url = to.server + req.path;
  std::string method = req.method;
  const std::string* body = req.body ? &*req.body : nullptr;
  for (int hop = 0;; ++hop) {
    std::string location;
    auto r = exchange(to, req, url, method, body, &location);
    if (!r || location.empty()) return r;
    // Only a move within the configured origin over https is followed; the
    // answer of any other origin is never asked for.
    std::string there = originOf(location);
    if (home.empty() || there != home || there.rfind("https://", 0) != 0)
      return fail(format("%s %s: HTTP %d redirect to %s refused", {method, url, r->status, quote(there)}));
    if (hop + 1 >= kMaxRedirects) return fail(format("%s %s: too many redirects", {method, url}));
    // A request that sends something is never sent again elsewhere, nor
    // turned into a GET whose answer would read as its own.
    if (method != "GET" || body || req.stream)
      return fail(format("%s %s: HTTP %d redirect of a %s refused", {method, url, r->status, method}));
    url = location;
  }
}

}  // namespace vd
