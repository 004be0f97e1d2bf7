// The stand-in under Wine: a Windows program cannot start the Linux server, so
// the broker that scripts/test.sh started outside Wine does it, asked over
// plain HTTP on loopback (origin in VD_STANDIN_BROKER). Paths cross to the
// broker as the build machine's paths, through Wine's own mapping.
// curl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/windows/wide.h"
#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace vd::test {

namespace {

constexpr long startSeconds = 60;
// Above the longest admin wait (60 s) that the stand-in allows.
constexpr long adminSeconds = 90;

std::string brokerOrigin() {
  const char* b = std::getenv("VD_STANDIN_BROKER");
  if (!b || !*b) throw std::runtime_error("VD_STANDIN_BROKER is not set: scripts/test.sh windows starts the broker");
  return b;
}

size_t collect(char* data, size_t size, size_t n, void* to) {
  static_cast<std::string*>(to)->append(data, size * n);
  return size * n;
}

// One exchange with the broker: its JSON answer, or an exception naming what failed.
Json call(const std::string& target, const Json* body, long seconds) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw std::runtime_error("broker: curl_easy_init failed");
  std::string url = brokerOrigin() + target, text = body ? jsonEncode(*body) : "", answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> keep(headers, curl_slist_free_all);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, seconds);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
  if (body) {
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) throw std::runtime_error("broker " + target + ": " + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  auto j = jsonParse(answer);
  if (!j || !j->is_object()) throw std::runtime_error("broker " + target + ": answer is not JSON: " + answer);
  if (status != 200) throw std::runtime_error("broker " + target + ": " + j->value("error", answer));
  return *j;
}

// The build machine's path of a Windows path, as Wine maps it (kernel32's
// wine_get_unix_file_name, looked up at run time: only Wine has it).
std::string unixPath(const std::string& windowsPath) {
  if (windowsPath.empty()) return windowsPath;
  using Fn = char*(CDECL*)(const wchar_t*);
  static Fn fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) throw std::runtime_error("not under Wine: no wine_get_unix_file_name");
  auto wide = win::wide(windowsPath);
  if (!wide) throw std::runtime_error("path is not UTF-8: " + windowsPath);
  char* p = fn(wide->c_str());
  if (!p) throw std::runtime_error("Wine has no build machine path for " + windowsPath);
  std::string out(p);
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

// Puts the test authority among the user's trusted roots in the Wine prefix,
// where Schannel trusts it as it trusts the system's roots: the programs
// under test then verify the stand-in on their normal path, with no bundle
// named. (A bundle through CURLOPT_CAINFO takes curl's own chain check, which
// refuses the stand-in's certificate under Wine.)
void trustTestAuthority(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr))
    throw std::runtime_error("the test authority is not PEM");
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
    throw std::runtime_error("the test authority is not PEM");
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!root) throw std::runtime_error("cannot open the user's ROOT store: " + win::lastErrorText());
  BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr);
  std::string why = ok ? "" : win::lastErrorText();
  CertCloseStore(root, 0);
  if (!ok) throw std::runtime_error("cannot add the test authority to the ROOT store: " + why);
}

}  // namespace

const std::string& testCaDir() {
  static TempDir dir;
  return dir.path();
}

Standin::Standin(StandinOptions o) {
  Json in{{"https", o.https}, {"seedJson", o.seedJson}, {"updatesDir", unixPath(o.updatesDir)},
          {"dataDir", unixPath(o.dataDir)}, {"args", o.args}};
  Json out = call("/start", &in, startSeconds);
  origin_ = out.value("origin", "");
  pid_ = out.value("id", -1);
  if (o.https) {
    // The same authority every time: the broker makes one for its whole run.
    // caFile() stays empty: the system trusts it (see trustTestAuthority).
    static std::mutex mu;
    std::lock_guard lock(mu);
    spit(testCaDir() + "/ca.pem", out.value("caPem", ""));
    try {
      trustTestAuthority(out.value("caPem", ""));
    } catch (...) {
      stop();
      throw;
    }
  }
}

// No bundle named (empty is none; one named by the outer environment would
// take curl's own chain check): the system's trust, which holds the authority.
std::map<std::string, std::string> Standin::clientEnv() const {
  return {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", ""}};
}

Standin::~Standin() {
  if (std::string problem = stop(); !problem.empty()) ADD_FAILURE() << problem;
}

std::string Standin::stop() {
  if (pid_ <= 0) return "";
  Json in{{"id", pid_}};
  pid_ = -1;
  try {
    return call("/stop", &in, 30).value("problem", "");
  } catch (const std::exception& e) {
    return e.what();
  }
}

Json Standin::adminGet(const std::string& path) {
  Json in{{"id", pid_}, {"method", "GET"}, {"path", path}};
  return call("/admin", &in, adminSeconds)["json"];
}

Json Standin::adminPost(const std::string& path, const Json& body) {
  Json in{{"id", pid_}, {"method", "POST"}, {"path", path}, {"body", body}};
  return call("/admin", &in, adminSeconds)["json"];
}

std::string Standin::log() const {
  try {
    return call("/log?id=" + std::to_string(pid_), nullptr, 30).value("log", "");
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace vd::test
