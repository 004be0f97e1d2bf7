#include "core/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "core/datadir.h"

namespace vd {

namespace {

constexpr off_t kRotateAbove = 1'048'576;

// The log lock: one whole line, rotation included. Never held while the
// settings lock is taken.
std::mutex logMu;

std::string stampNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void logLine(std::string_view message) {
  std::string line = stampNow();
  line += "  ";
  line += message;
  line += '\n';

  std::lock_guard lock(logMu);
  std::string path = dataPath("uploader.log");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kRotateAbove)
    (void)std::rename(path.c_str(), (path + ".old").c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace vd
