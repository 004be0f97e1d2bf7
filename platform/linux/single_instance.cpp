// Linux form of the single-instance lock of core/os.h.
// Implements: one running copy per user through an flock on a file in a
// folder only this user can write to ($XDG_RUNTIME_DIR, else a private folder
// in the temporary folder, else the data folder; see lockFolder), held until
// the process ends, and a Unix socket beside it through which a later copy
// wakes the running one (heard on a thread of processTasks(); a connection
// wakes, whatever it sends).
// Leaves out: handing a later copy's arguments over (a wake carries nothing,
// the running copy only comes to the front).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/activity_log.h"
#include "core/datadir.h"
#include "core/files.h"
#include "core/os.h"
#include "core/tasks.h"

namespace vd::os {

namespace {

// A folder fit to hold the lock: a folder owned by this user that nobody
// else can write to. With `strict` it must also be no link and closed to
// everyone else (mode 0700), as a folder in a shared place must be; the data
// folder may be a link the user made. Empty when fit, else why not.
std::string unfitFolder(const std::string& dir, bool strict) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (strict ? O_NOFOLLOW : 0));
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? "not a folder or a link" : std::strerror(errno);
  struct stat st {};
  int rc = fstat(fd, &st);
  close(fd);
  if (rc != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != getuid()) return "owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & (strict ? 077u : 022u)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("mode ") + mode;
  }
  return "";
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t == '/' ? t : "/tmp";
}

// The folder of the lock and the wake socket: the session's runtime folder,
// else a private one in the temporary folder, else the data folder. A folder
// that another user made or planted as a link is passed over, and said so in
// the log: another user must neither stop this program nor be written through.
// Empty when none is fit; the caller then runs without a lock.
std::string lockFolder() {
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  std::vector<std::string> refused;
  if (x && *x == '/') {
    std::string why = unfitFolder(x, true);
    if (why.empty()) return x;
    refused.push_back(std::string(x) + " (" + why + ")");
  }
  std::string tmp = tempRoot() + "/valdrake-uploader-" + std::to_string(getuid());
  mkdir(tmp.c_str(), 0700);
  std::string why = unfitFolder(tmp, true);
  if (why.empty()) {
    if (!refused.empty()) logf("egypéldányos zár: nem használható mappa: %s; helyette: %s", join(refused), tmp);
    return tmp;
  }
  refused.push_back(tmp + " (" + why + ")");
  std::string data = cfgDir();
  (void)makeDirs(data);
  why = unfitFolder(data, false);
  if (why.empty()) {
    logf("egypéldányos zár: nem használható mappa: %s; helyette: %s", join(refused), data);
    return data;
  }
  refused.push_back(data + " (" + why + ")");
  logf("egypéldányos zár: nem használható mappa: %s; zár nélkül indul", join(refused));
  return "";
}

bool socketAddress(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void wakeRunning(const std::string& sockPath) {
  sockaddr_un addr{};
  if (!socketAddress(addr, sockPath)) return;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The running copy closes the connection at once: a write after that must
  // not end this process with SIGPIPE.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) (void)!send(fd, "show\n", 5, MSG_NOSIGNAL);
  close(fd);
}

void listenForWakes(const std::string& sockPath, std::function<void()> onWake) {
  sockaddr_un addr{};
  if (!socketAddress(addr, sockPath)) return;
  unlink(sockPath.c_str());  // a leftover of a copy that died; we hold the lock now
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  chmod(sockPath.c_str(), 0600);
  // Listens until the process ends; a wake that throws is logged and the
  // next one is still heard. A connection is the wake: nothing is read from
  // it, so a client that connects and stays silent holds nobody up.
  Error e = processTasks().start("wake listener", [fd, onWake = std::move(onWake)] {
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      close(c);
      if (onWake) runGuarded("wake", onWake);
    }
  });
  if (e) {
    // Nobody would answer: a later copy finds no socket and just ends.
    close(fd);
    unlink(sockPath.c_str());
  }
}

}  // namespace

bool singleInstance(std::chrono::milliseconds wait, std::function<void()> onWake) {
  const std::string dir = lockFolder();
  if (dir.empty()) return true;  // no safe place for a lock: behave as the only copy
  const std::string lockPath = dir + "/valdrake-uploader.lock";
  const std::string sockPath = dir + "/valdrake-uploader.sock";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      logf("egypéldányos zár: %s: %s; zár nélkül indul", lockPath, std::string(std::strerror(errno)));
      return true;  // no lock to be had: behave as the only copy
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The descriptor stays open, and the lock held, until the process ends.
      listenForWakes(sockPath, std::move(onWake));
      return true;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (wait.count() == 0) wakeRunning(sockPath);
  return false;
}

}  // namespace vd::os
