// The stand-in as a child process of the test program (Linux).
#include "tests/standin/standin_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/headless_run.h"
#include "tests/support/tempdir.h"

// The test program's environment, which posix_spawn hands to the server unchanged.
extern char** environ;

namespace vd::test {

namespace {

constexpr int startSeconds = 20;

// mkdtemp fills in the XXXXXX in place, so the template string becomes the created folder's path.
std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vdstandin-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// A fresh client is made for each admin call, and the certificate is checked only when an
// authority file is given. The 70 s read timeout leaves room for admin requests that wait up to a
// minute.
std::unique_ptr<httplib::Client> client(const std::string& origin, const std::string& ca) {
  auto c = std::make_unique<httplib::Client>(origin);
  if (!ca.empty()) {
    c->set_ca_cert_path(ca);
    c->enable_server_certificate_verification(true);
  }
  c->set_connection_timeout(10);
  c->set_read_timeout(70);
  c->set_write_timeout(10);
  return c;
}

// Only transport failures and non-JSON bodies throw; the HTTP status is not looked at.
Json decode(const httplib::Result& r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + httplib::to_string(r.error()));
  auto j = jsonParse(r->body);
  if (!j) throw std::runtime_error(what + ": answer is not JSON: " + r->body);
  return *j;
}

}  // namespace

const std::string& testCaDir() {
  static TempDir dir;
  // Both statics are set up once per test program, so the script that makes the authority runs
  // once. If it throws, the initialisation is tried again on the next call.
  static bool made = [] {
    auto r = runProgram("/bin/bash", {std::string(VD_SOURCE_DIR) + "/scripts/make-test-ca.sh", dir.path()}, "", {}, 60);
    if (r.status != 0) throw std::runtime_error("make-test-ca.sh failed: " + r.err);
    return true;
  }();
  (void)made;
  return dir.path();
}

Standin::Standin(StandinOptions o) {
  tmp_ = makeTempDir();
  errFile_ = tmp_ + "/stderr.txt";
  // Port 0 lets the server pick a free port, which it prints as its origin. --parent-pid makes it
  // stop when this test program goes away.
  std::vector<std::string> args{binPath("valdrake-standin"), "--port", "0", "--parent-pid", std::to_string(getpid())};
  if (o.https) {
    ca_ = testCaDir() + "/ca.pem";
    args.insert(args.end(), {"--cert", testCaDir() + "/server.pem", "--key", testCaDir() + "/server.key"});
  } else {
    args.push_back("--http");
  }
  if (!o.seedJson.empty()) {
    seedFile_ = tmp_ + "/seed.json";
    spit(seedFile_, o.seedJson);
    args.insert(args.end(), {"--seed", seedFile_});
  }
  if (!o.updatesDir.empty()) args.insert(args.end(), {"--updates-dir", o.updatesDir});
  if (!o.dataDir.empty()) args.insert(args.end(), {"--data-dir", o.dataDir});
  args.insert(args.end(), o.args.begin(), o.args.end());

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output goes to the pipe and its standard error to errFile_. Both pipe
  // ends are closed in the child after the dup, so only fd 1 holds the write end.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Closing the parent's write end lets read return 0 once the child's output closes, which ends
  // the wait early.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start valdrake-standin");
  }
  pid_ = pid;

  // The first line of standard output is the origin.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startSeconds);
  // Polls in 200 ms slices so the deadline is rechecked. A read of 0, or an error, ends the wait.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  auto nl = line.find('\n');
  // The constructor is throwing, so the destructor will not run. The child is therefore killed and
  // reaped, and the temporary folder removed, here.
  if (nl == std::string::npos) {
    std::string err = log();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::filesystem::remove_all(tmp_);
    throw std::runtime_error("valdrake-standin did not start: " + err);
  }
  origin_ = line.substr(0, nl);
}

Standin::~Standin() {
  // A crash (a sanitizer's report among them) shows in the test's output.
  if (std::string problem = stop(); !problem.empty()) ADD_FAILURE() << problem;
}

std::string Standin::stop() {
  std::string problem;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for an exit after SIGTERM, then kills outright. A kill, or any exit status but 0, is a
    // problem. The log is read before the temporary folder holding errFile_ is removed.
    bool gone = eventually(10, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // Cleared so that later stop() calls, the destructor's among them, skip the process part.
    pid_ = -1;
    if (!gone || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      problem = std::string("valdrake-standin ") + (gone ? "ended badly" : "did not stop") + "; its log:\n" + log();
  }
  std::error_code ec;
  if (!tmp_.empty()) std::filesystem::remove_all(tmp_, ec);
  tmp_.clear();
  return problem;
}

std::map<std::string, std::string> Standin::clientEnv() const {
  if (ca_.empty()) return {};
  return {{"CURL_CA_BUNDLE", ca_}, {"SSL_CERT_FILE", ca_}};
}

Json Standin::adminGet(const std::string& path) {
  return decode(client(origin_, ca_)->Get("/_admin/" + path), "GET /_admin/" + path);
}

Json Standin::adminPost(const std::string& path, const Json& body) {
  return decode(client(origin_, ca_)->Post("/_admin/" + path, jsonEncode(body), "application/json"),
                "POST /_admin/" + path);
}

std::string Standin::log() const {
  std::error_code ec;
  if (!std::filesystem::exists(errFile_, ec)) return {};
  return slurp(errFile_);
}

}  // namespace vd::test
