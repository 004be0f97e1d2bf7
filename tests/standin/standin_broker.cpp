// valdrake-standin-broker: starts and stops stand-in servers for test programs
// that cannot start Linux programs themselves (the Windows build under Wine).
// Listens on 127.0.0.1 only, plain HTTP; prints its origin as the first line
// of standard output. Every server it started stops with it, and it stops when
// the process given by --parent-pid is no longer its parent.
//
//   POST /start {"https", "seedJson", "updatesDir", "dataDir", "args"}
//        -> {"id", "origin", "caPem"}         (paths are the build machine's)
//   POST /stop  {"id"}                        -> {"problem"} ("" when it ended cleanly)
//   POST /admin {"id", "method", "path", "body"} -> {"json"}: the server's admin API
//   GET  /log?id=N                            -> {"log"}
// Errors: status 4xx/5xx with {"error"}.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/standin/standin_process.h"
#include "tests/support/tempdir.h"

namespace {

using vd::Json;
using vd::test::Standin;

class Broker {
 public:
  Json start(const Json& in) {
    vd::test::StandinOptions o;
    o.https = in.value("https", true);
    o.seedJson = in.value("seedJson", "");
    o.updatesDir = in.value("updatesDir", "");
    o.dataDir = in.value("dataDir", "");
    if (auto a = in.find("args"); a != in.end() && a->is_array())
      for (const auto& v : *a) o.args.push_back(v.get<std::string>());
    auto s = std::make_shared<Standin>(o);
    Json out{{"origin", s->origin()}, {"caPem", s->caFile().empty() ? "" : vd::test::slurp(s->caFile())}};
    std::lock_guard lock(mu_);
    out["id"] = ++last_;
    servers_[last_] = std::move(s);
    return out;
  }

  // The server of that id, shared so that a stop never pulls it from under a
  // call in progress; throws for an unknown id.
  std::shared_ptr<Standin> find(const Json& in) {
    std::lock_guard lock(mu_);
    auto it = servers_.find(in.value("id", 0));
    if (it == servers_.end()) throw std::invalid_argument("no such stand-in");
    return it->second;
  }

  std::string stop(int id) {
    std::shared_ptr<Standin> s;
    {
      std::lock_guard lock(mu_);
      auto it = servers_.find(id);
      if (it == servers_.end()) return "";
      s = std::move(it->second);
      servers_.erase(it);
    }
    return s->stop();
  }

  void stopAll() {
    std::map<int, std::shared_ptr<Standin>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(servers_);
    }
    for (auto& [id, s] : all) s->stop();
  }

 private:
  std::mutex mu_;
  int last_ = 0;
  std::map<int, std::shared_ptr<Standin>> servers_;
};

void answer(httplib::Response& res, int status, const Json& j) {
  res.status = status;
  res.set_content(vd::jsonEncode(j), "application/json");
}

// Runs a handler on the request's JSON body (or, for a GET, its "id"
// parameter), turning failures into answers.
template <typename F>
void handle(const httplib::Request& req, httplib::Response& res, F&& f) {
  std::optional<Json> in = Json::object();
  if (req.method == "GET")
    (*in)["id"] = std::atoi(req.get_param_value("id").c_str());
  else if (!req.body.empty())
    in = vd::jsonParse(req.body);
  if (!in || !in->is_object()) return answer(res, 400, Json{{"error", "body is not a JSON object"}});
  try {
    answer(res, 200, f(*in));
  } catch (const std::invalid_argument& e) {
    answer(res, 404, Json{{"error", e.what()}});
  } catch (const std::exception& e) {
    answer(res, 502, Json{{"error", e.what()}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  int parent = 0;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--parent-pid") parent = std::atoi(argv[i + 1]);

  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Broker broker;
  httplib::Server server;
  // Admin waits hold a worker each for up to a minute.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_read_timeout(90);
  server.set_write_timeout(90);
  server.Post("/start", [&](const auto& req, auto& res) { handle(req, res, [&](const Json& in) { return broker.start(in); }); });
  server.Post("/stop", [&](const auto& req, auto& res) {
    handle(req, res, [&](const Json& in) { return Json{{"problem", broker.stop(in.value("id", 0))}}; });
  });
  server.Post("/admin", [&](const auto& req, auto& res) {
    handle(req, res, [&](const Json& in) {
      auto s = broker.find(in);
      std::string path = in.value("path", "");
      if (in.value("method", "GET") == "GET") return Json{{"json", s->adminGet(path)}};
      return Json{{"json", s->adminPost(path, in.value("body", Json::object()))}};
    });
  });
  server.Get("/log", [&](const auto& req, auto& res) {
    handle(req, res, [&](const Json& in) { return Json{{"log", broker.find(in)->log()}}; });
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "valdrake-standin-broker: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("http://127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    server.stop();
  });
  if (parent > 0) {
    std::thread([parent] {
      while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(getpid(), SIGTERM);
    }).detach();
  }
  bool ok = server.listen_after_bind();
  if (!ok) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  broker.stopAll();
  return 0;
}
