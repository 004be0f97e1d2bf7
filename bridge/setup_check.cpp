#include "bridge/setup_check.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/datadir.h"
#include "core/disk.h"
#include "core/files.h"
#include "core/os.h"
#include "core/version.h"
#include "logs/gamedir.h"
#include "logs/tidy.h"
#include "savedvars/files.h"
#include "savedvars/sessions.h"
#include "server/http.h"
#include "shell/autostart.h"
#include "update/manifest.h"
#include "update/packages.h"

namespace vd {

namespace {

using SysClock = std::chrono::system_clock;

// Below this much free space a drive gets a cross: a raid night's log and
// its upload copy need a few hundred megabytes.
constexpr std::int64_t kFreeEnough = std::int64_t{1} << 30;
// The clock may differ from the server's by this much.
constexpr std::int64_t kClockSlack = 300;

std::mutex probeMu;
std::function<bool()> trayProbe;

std::string gib(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(n) / 1073741824.0);
  return buf;
}

// A moment as the addon writes its times: the local wall-clock time counted
// as if it were UTC.
std::int64_t localAsUtc(std::int64_t t) {
  std::time_t secs = static_cast<std::time_t>(t);
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &secs) != 0) return t;
#else
  if (!localtime_r(&secs, &tm)) return t;
#endif
  using namespace std::chrono;
  auto day = sys_days(year_month_day{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(tm.tm_mday))});
  return duration_cast<seconds>(day.time_since_epoch()).count() + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

struct NewestLog {
  std::string path;
  std::int64_t mtime = 0;
};

// The most recently written combat log (regular files only).
std::optional<NewestLog> newestLog(const std::string& wow) {
  const std::string logs = joinPath(wow, "Logs");
  auto names = disk::list(logs);
  if (!names) return std::nullopt;
  std::optional<NewestLog> best;
  std::chrono::nanoseconds bestTime{};
  for (const auto& n : *names) {
    if (!isCombatLogName(n)) continue;
    std::string p = joinPath(logs, n);
    auto m = disk::linkMeta(p);
    if (!m || m->kind != FileKind::regular) continue;
    if (!best || m->modified() > bestTime) {
      bestTime = m->modified();
      best = NewestLog{p, unixSeconds(m->modified())};
    }
  }
  return best;
}

// The first line of a file, at most 4 KiB of it.
std::string firstLine(const std::string& path) {
  auto f = disk::File::open(path, disk::readOnly | disk::regularOnly | disk::noFollow);
  if (!f) return "";
  std::string buf(4096, '\0');
  auto n = f->read(buf.data(), buf.size());
  if (!n) return "";
  buf.resize(*n);
  return buf.substr(0, buf.find('\n'));
}

// What the server answered to the key check.
struct Probe {
  bool reached = false;
  long status = 0;
  std::string body, date, error;
  std::int64_t ms = 0;
};

Probe probe(const Endpoint& to, const std::string& path) {
  Probe p;
  auto t0 = std::chrono::steady_clock::now();
  auto r = request(to, {.method = "GET", .path = path, .timeout = kSetupRequestLimit});
  p.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    p.error = r.error().text();
    return p;
  }
  p.reached = true;
  p.status = r->status;
  p.body = r->bodyError ? "" : r->body;
  p.date = r->date;
  return p;
}

// The proxy libcurl takes from the environment, if any.
std::string proxyInUse(const std::string& server) {
  const bool https = server.rfind("https://", 0) == 0;
  for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    std::string v = os::envVar(name);
    if (!v.empty()) return v;
  }
  return "";
}

// Shared by the command and the checks it started: a check that ends after
// the command gave up writes into it all the same.
struct Board {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Probe> server, manifest;
  std::vector<SetupCheck> local;
  bool localDone = false;
};

std::vector<SetupCheck> localChecks(const Config& c) {
  std::vector<SetupCheck> out;
  const std::string stored = c.WoW();
  const std::string wow = stored.empty() ? "" : forever(stored);
  out.push_back({"wow", !wow.empty(), stored});

  auto installed = wow.empty() ? std::string() : installedPkg(wow, kAddonPkg);
  out.push_back({"addon", !installed.empty(), installed});

  const std::string sv = wow.empty() ? "" : newestSV(wow);
  auto log = wow.empty() ? std::nullopt : newestLog(wow);
  auto svTime = svModTime(sv);
  {
    SetupCheck k{"sv", false, sv};
    if (svTime) {
      auto svSecs = unixSeconds(*svTime);
      k.ok = !log || svSecs >= log->mtime;
    }
    out.push_back(std::move(k));
  }
  {
    SetupCheck k{"advanced", false, log ? log->path : ""};
    if (log) k.ok = firstLine(log->path).find("ADVANCED_LOG_ENABLED,1") != std::string::npos;
    out.push_back(std::move(k));
  }
  {
    SetupCheck k{"fresh", false, log ? log->path : ""};
    if (log) {
      double last = 0;
      if (!sv.empty())
        for (const auto& s : *loadSessions(sv).sessions) last = std::max(last, s.Start);
      // The log must have been written to after the last session began.
      k.ok = last == 0 || static_cast<double>(localAsUtc(log->mtime)) + 60 >= last;
    }
    out.push_back(std::move(k));
  }
  {
    SetupCheck k{"space", true, ""};
    std::vector<std::pair<std::string, std::string>> places = {{"game", wow}, {"data", cfgDir()}};
    for (const auto& [what, where] : places) {
      if (where.empty()) continue;
      auto free = disk::freeSpace(where);
      if (!k.detail.empty()) k.detail += "; ";
      if (!free) {
        k.ok = false;
        k.detail += what + ": ?";
        continue;
      }
      k.ok = k.ok && *free >= kFreeEnough;
      k.detail += what + ": " + gib(*free);
    }
    out.push_back(std::move(k));
  }
  {
    SetupCheck k{"keyring", true, ""};
    const std::string sealed = c.KeyEnc();
    if (c.keyPending()) {
      k.ok = false;
      k.detail = "locked";
    } else if (!sealed.empty()) {
      auto key = unprotectKey(sealed);
      k.ok = key.has_value();
      k.detail = key ? "sealed key opens" : key.error().text();
    } else if (!c.Key().empty()) {
      k.ok = false;
      k.detail = "the key is kept in memory only";
    } else {
      k.detail = "nothing stored";
    }
    out.push_back(std::move(k));
  }
  std::function<bool()> tray;
  {
    std::lock_guard lock(probeMu);
    tray = trayProbe;
  }
#ifndef _WIN32
  if (tray) out.push_back({"tray", tray(), ""});
#endif
  if (c.Autostart()) {
    SetupCheck k{"autostart", false, os::sessionEntryPlace()};
    if (os::sessionEntryForm() == os::SessionEntryForm::commandLine) {
      k.ok = true;  // the Run value is written whole each time it is switched on
    } else {
      auto want = sessionEntry(os::exePath());
      auto have = readFile(k.detail, 1 << 16);
      k.ok = want && have && *want == *have;
    }
    out.push_back(std::move(k));
  }
  return out;
}

std::string lowered(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

bool wordByte(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
         static_cast<unsigned char>(ch) >= 0x80;
}

// Every occurrence of `what` (letters' case ignored) that stands as a word
// of its own.
void replaceWord(std::string& text, const std::string& what, std::string_view with) {
  if (what.size() < 2) return;
  const std::string low = lowered(what);
  std::size_t at = 0;
  for (;;) {
    std::string hay = lowered(text);
    at = hay.find(low, at);
    if (at == std::string::npos) return;
    std::size_t end = at + what.size();
    bool alone = (at == 0 || !wordByte(text[at - 1])) && (end >= text.size() || !wordByte(text[end]));
    if (!alone) {
      at = end;
      continue;
    }
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

void replaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool mailByte(char ch) { return wordByte(ch) || ch == '.' || ch == '-' || ch == '+' || ch == '%'; }

}  // namespace

void setTrayHostProbe(std::function<bool()> probe) {
  std::lock_guard lock(probeMu);
  trayProbe = std::move(probe);
}

std::optional<std::int64_t> parseHttpDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto d = num(5, 2), y = num(12, 4), h = num(17, 2), mi = num(20, 2), se = num(23, 2);
  std::size_t m = months.find(s.substr(8, 3));
  if (!d || !y || !h || !mi || !se || m == std::string_view::npos || m % 3 != 0) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(m / 3 + 1)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  return duration_cast<seconds>(sys_days(ymd).time_since_epoch()).count() + *h * 3600 + *mi * 60 + *se;
}

std::vector<SetupCheck> checkSetup(App& app) {
  Config& c = app.config();
  auto board = std::make_shared<Board>();
  const Endpoint to = Endpoint::of(c);
  const Config* cfg = &c;
  auto finish = [board](auto fn) {
    return [board, fn] {
      fn();
      board->cv.notify_all();
    };
  };
  // The three run side by side; the requests carry their own time limit.
  (void)app.startTask("setup check: server", finish([board, to] {
    Probe p = probe(to, "/api/upload");
    std::lock_guard lock(board->mu);
    board->server = std::move(p);
  }));
  (void)app.startTask("setup check: manifest", finish([board, to] {
    Probe p = probe(Endpoint{to.server, ""}, "/api/version");
    std::lock_guard lock(board->mu);
    board->manifest = std::move(p);
  }));
  (void)app.startTask("setup check: files", finish([board, cfg] {
    auto checks = localChecks(*cfg);
    std::lock_guard lock(board->mu);
    board->local = std::move(checks);
    board->localDone = true;
  }));

  std::unique_lock lock(board->mu);
  board->cv.wait_for(lock, kSetupLimit, [&] { return board->server && board->manifest && board->localDone; });
  const std::string late = "no answer within " + std::to_string(kSetupLimit.count() / 1000) + " s";

  std::vector<SetupCheck> out;
  if (board->localDone) {
    out = board->local;
  } else {
    for (const char* id : {"wow", "addon", "sv", "advanced", "fresh", "space", "keyring"}) out.push_back({id, false, late});
  }
  // The addon against the manifest's version.
  for (auto& k : out) {
    if (k.id != "addon" || !k.ok) continue;
    if (board->manifest && board->manifest->reached && board->manifest->status == 200) {
      if (auto v = parseManifest(board->manifest->body); v && v->Addon) {
        k.ok = !newer(v->Addon->Version, k.detail);
        k.detail += " / " + v->Addon->Version;
      }
    }
  }
  const std::string proxy = proxyInUse(to.server);
  const std::string via = proxy.empty() ? "no proxy" : "proxy " + proxy;
  auto insertAt = std::find_if(out.begin(), out.end(), [](const SetupCheck& k) { return k.id == "space"; });
  std::vector<SetupCheck> net;
  if (!board->server) {
    net.push_back({"server", false, late + ", " + via});
    net.push_back({"cert", false, late});
    net.push_back({"key", false, late});
    net.push_back({"clock", false, late});
  } else {
    const Probe& p = *board->server;
    const bool https = to.server.rfind("https://", 0) == 0;
    net.push_back({"server", p.reached, (p.reached ? std::to_string(p.ms) + " ms" : p.error) + ", " + via});
    if (!https)
      net.push_back({"cert", false, "not https: " + to.server});
    else if (p.reached)
      net.push_back({"cert", true, to.server});
    else
      net.push_back({"cert", false, p.error.find("certificate") != std::string::npos ? p.error : "not reached"});
    if (to.key.empty()) {
      net.push_back({"key", false, "not signed in"});
    } else if (!p.reached) {
      net.push_back({"key", false, "not reached"});
    } else {
      auto body = jsonParse(p.body);
      bool ok = p.status == 200 && body && body->is_object() && body->value("ok", false) == true;
      net.push_back({"key", ok, ok ? body->value("user", std::string()) : "HTTP " + std::to_string(p.status)});
    }
    auto date = parseHttpDate(p.date);
    if (!date) {
      net.push_back({"clock", false, p.reached ? "the server sent no time" : "not reached"});
    } else {
      const std::int64_t now = unixSeconds(app.now());
      const std::int64_t off = now - *date;
      net.push_back({"clock", off <= kClockSlack && off >= -kClockSlack,
                     (off >= 0 ? "+" : "") + std::to_string(off) + " s"});
    }
  }
  out.insert(insertAt, net.begin(), net.end());
  return out;
}

std::string redactReport(std::string text, const RedactFacts& f) {
  replaceAll(text, f.key, "<key>");
  // Credentials in an address: scheme://user:password@host
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    std::size_t start = at + 3;
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\n' && text[end] != ',' &&
           text[end] != ';')
      ++end;
    std::size_t atSign = text.rfind('@', end == 0 ? 0 : end - 1);
    if (atSign != std::string::npos && atSign >= start && atSign < end) text.replace(start, atSign - start, "<credentials>");
  }
  // The home folder, in either separator's form.
  if (f.home.size() > 1) {
    std::string home = f.home;
    while (home.size() > 1 && isPathSeparator(home.back())) home.pop_back();
    std::string slashed = home;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    replaceAll(text, home, "~");
    replaceAll(text, slashed, "~");
  }
  // E-mail addresses: a word, "@", a dotted name.
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    std::size_t a = at, b = at + 1;
    while (a > 0 && mailByte(text[a - 1])) --a;
    while (b < text.size() && mailByte(text[b])) ++b;
    while (b > at + 1 && text[b - 1] == '.') --b;
    std::string_view domain = std::string_view(text).substr(at + 1, b - at - 1);
    if (a == at || domain.find('.') == std::string_view::npos || text.compare(a, 13, "<credentials>") == 0) continue;
    text.replace(a, b - a, "<e-mail>");
    at = a + 7;
  }
  replaceWord(text, f.user, "<user>");
  replaceWord(text, f.osUser, "<user>");
  return text;
}

RedactFacts redactFacts(const Config& c) {
  RedactFacts f;
  f.home = os::homeDir();
  f.osUser = os::envVar("USER");
  if (f.osUser.empty()) f.osUser = os::envVar("USERNAME");
  if (f.osUser.empty() && !f.home.empty()) f.osUser = fileName(f.home);
  f.user = c.User();
  f.key = c.Key();
  return f;
}

std::string setupReport(const std::vector<SetupCheck>& checks, const RedactFacts& f) {
  std::string out = "Valdrake Uploader " + std::string(currentVersion) + " setup check\n";
  for (const auto& k : checks) {
    out += k.ok ? "[ok]   " : "[FAIL] ";
    out += k.id;
    if (!k.detail.empty()) out += ": " + k.detail;
    out += '\n';
  }
  return redactReport(std::move(out), f);
}

}  // namespace vd
