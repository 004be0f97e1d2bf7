// valdrake-standin: a stand-in for the Valdrake stats server, for tests and
// the demo. Listens on 127.0.0.1 only; prints its origin as the first line of
// standard output. See README.md beside this file.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <thread>

#include "tools/standin-server/standin.h"

int main(int argc, char** argv) {
  auto opt = vd::standin::parseOptions(argc, argv);
  if (!opt) {
    std::fprintf(stderr, "valdrake-standin: %s\n", opt.error().text().c_str());
    return 2;
  }

  // Signals are taken by one thread below, so block them before any other thread starts.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vd::standin::Standin standin(*opt);
  if (vd::Error e = standin.load()) {
    std::fprintf(stderr, "valdrake-standin: %s\n", e.text().c_str());
    return 1;
  }

  std::unique_ptr<httplib::Server> server;
  if (opt->https)
    server = std::make_unique<httplib::SSLServer>(opt->cert.c_str(), opt->key.c_str());
  else
    server = std::make_unique<httplib::Server>();
  if (!server->is_valid()) {
    std::fprintf(stderr, "valdrake-standin: cannot load the certificate or key\n");
    return 1;
  }
  // Slow answers hold a worker each; leave room for the requests around them.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_read_timeout(60);
  server->set_write_timeout(60);
  standin.attach(*server);

  int port = opt->port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
    if (port < 0) port = 0;
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = 0;
  }
  if (port == 0) {
    std::fprintf(stderr, "valdrake-standin: cannot listen on 127.0.0.1:%d\n", opt->port);
    return 1;
  }
  std::printf("%s://127.0.0.1:%d\n", opt->https ? "https" : "http", port);
  std::fflush(stdout);

  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    standin.stop();
    server->stop();
    // Workers blocked on a silent connection would hold the exit up to their
    // read timeout; nothing is left half-written, so end regardless.
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return finished; })) std::_Exit(0);
  });
  if (opt->parentPid > 0) {
    // A test program that died without stopping us must not leave us behind.
    std::thread([pid = opt->parentPid] {
      while (getppid() == pid) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(getpid(), SIGTERM);
    }).detach();
  }
  bool ok = server->listen_after_bind();
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  if (!ok) {
    // Listening ended by itself: let the waiter end too.
    pthread_kill(waiter.native_handle(), SIGTERM);
  }
  waiter.join();
  return 0;
}
