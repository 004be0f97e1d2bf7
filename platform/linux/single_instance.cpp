// Linux form of the single-instance lock of core/os.h.
// Implements: one running copy per user through an flock on a file in
// $XDG_RUNTIME_DIR (a private folder under /tmp without one), held until the
// process ends, and a Unix socket beside it through which a later copy wakes
// the running one (heard on a thread of processTasks()).
// Leaves out: handing a later copy's arguments over (a wake carries nothing,
// the running copy only comes to the front).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/os.h"
#include "core/tasks.h"

namespace vd::os {

namespace {

std::string runtimeDir() {
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  if (x && *x) return x;
  // Without a runtime folder, a private one under /tmp keeps users apart.
  std::string dir = "/tmp/valdrake-uploader-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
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
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) (void)!write(fd, "show\n", 5);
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
  // next one is still heard.
  Error e = processTasks().start("wake listener", [fd, onWake = std::move(onWake)] {
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[16];
      (void)!read(c, buf, sizeof buf);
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
  const std::string dir = runtimeDir();
  const std::string lockPath = dir + "/valdrake-uploader.lock";
  const std::string sockPath = dir + "/valdrake-uploader.sock";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no lock to be had: behave as the only copy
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
