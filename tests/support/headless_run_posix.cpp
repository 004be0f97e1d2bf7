/*
 * Runs programs on POSIX systems with posix_spawn, giving each one our environment merged with the
 * caller's entries. runProgram wires pipes to the three standard streams. A poll loop feeds the
 * input and collects both outputs until both close or the deadline passes, and waitpid then
 * supplies the status. Child keeps only the pid and a cached status. Once wait has reaped the
 * process and cached its code, later calls to wait, terminate and the destructor do nothing more.
 */
#include "tests/support/headless_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace vd::test {

namespace {

// Our environment is read first and env second, so env's values win on the same name; the map
// sorts the result by name, and entries without '=' are dropped.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// The pointers point into v's strings, so v must outlive the result and must not change size; the
// trailing nullptr ends argv and envp as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts exe with args and env (added to ours); the spawn error, 0 on success.
int spawn(pid_t& pid, const std::string& exe, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const posix_spawn_file_actions_t* fa) {
  auto envStrings = mergedEnv(env);
  auto envp = pointers(envStrings);
  // The program's own path becomes argv[0].
  std::vector<std::string> argStrings{exe};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  auto argv = pointers(argStrings);
  return posix_spawn(&pid, exe.c_str(), fa, nullptr, argv.data(), envp.data());
}

}  // namespace

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  pid_t pid;
  // On failure pid_ stays -1, so started() is false and wait, terminate and the destructor skip
  // the process.
  if (spawn(pid, exe, args, env, nullptr) == 0) pid_ = pid;
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child so it does not linger as a zombie.
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Child::wait(double seconds) {
  if (status_ || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // A death by signal is stored as -1, matching RunResult::status.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(50'000);
  }
}

void Child::terminate() {
  if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
}

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& input,
                     const std::map<std::string, std::string>& env, int timeoutSeconds) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps our pipe ends out of the child; the dup2 file actions still give the child its
  // descriptors 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  pid_t pid;
  int rc = spawn(pid, exe, args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends, or reads of out and err would never see end-of-file
  // after the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  // With SIGPIPE ignored, writing to a child that stopped reading fails with EPIPE instead of
  // killing the test process; the setting stays for the whole process.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    // Empty input closes standard input at once, so the child sees end-of-file immediately.
    close(inFd);
    inFd = -1;
  } else {
    // A large input must not block here while the program waits for its
    // own output to be read.
    fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // The 200 ms timeout lets the deadline be rechecked while nothing arrives; poll errors also
    // just loop.
    if (poll(fds, static_cast<nfds_t>(n), 200) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w > 0) written += static_cast<std::size_t>(w);
        // Any other write error gives up on the input; after the last byte, closing the pipe gives
        // the child end-of-file.
        if (w < 0 || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      // End-of-file or a read error closes that stream; the loop ends once both are closed.
      if (got <= 0) {
        if (fds[i].fd == out[0]) outOpen = false;
        else errOpen = false;
      } else {
        (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // This also reaps a child killed at the deadline, whose status then becomes -1.
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace vd::test
