// Takes the single-instance lock once and says whether this copy may run:
// "run" or "refused". Argument: how long to wait for it, in milliseconds.
//   single_instance_probe silent SOCKET
// takes the lock, holds a silent connection to the wake socket open, then
// starts as a second copy would and says "woken" when the wake arrives, or
// "not woken" when it has not after 20 s.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/os.h"

namespace {

int silentClient(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "silent") {
    std::mutex mu;
    std::condition_variable cv;
    int wakes = 0;
    if (!vd::os::singleInstance(std::chrono::milliseconds(0), [&] {
          std::lock_guard lock(mu);
          ++wakes;
          cv.notify_all();
        })) {
      std::puts("refused");
      return 1;
    }
    int silent = silentClient(argv[2]);
    if (silent < 0) {
      std::puts("no socket");
      return 1;
    }
    // A second copy: the lock is taken (flock counts open files), so it wakes
    // the first.
    if (vd::os::singleInstance(std::chrono::milliseconds(0), nullptr)) {
      std::puts("second copy ran");
      return 1;
    }
    std::unique_lock lock(mu);
    bool woken = cv.wait_for(lock, std::chrono::seconds(20), [&] { return wakes >= 2; });
    std::puts(woken ? "woken" : "not woken");
    std::fflush(stdout);
    std::_Exit(0);  // the listener runs until the process ends
  }
  long wait = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  bool run = vd::os::singleInstance(std::chrono::milliseconds(wait), nullptr);
  std::puts(run ? "run" : "refused");
  return 0;
}
