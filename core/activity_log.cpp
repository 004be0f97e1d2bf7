#include "core/activity_log.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "core/datadir.h"
#include "core/disk.h"

namespace vd {

namespace {

constexpr std::int64_t kRotateAbove = 1'048'576;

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
  if (auto m = disk::meta(path); m && m->size > kRotateAbove) (void)disk::rename(path, path + ".old");
  auto f = disk::File::open(path, disk::writeOnly | disk::append | disk::create, 0600);
  if (!f) return;
  (void)f->writeAll(line);
}

}  // namespace vd
