#include "core/activity_log.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "core/datadir.h"
#include "core/disk.h"
#include "core/format.h"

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

// Texts from outside (server errors, file names) end up in messages: a line
// break or another control character in them would start a forged line or
// hide part of one, so they are written as escapes. Everything else, the
// backslash included, stays as it is.
void appendEscaped(std::string& out, std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      appendHex(out, c);
    } else if (c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x85) {
      out += "\\u0085";  // NEL
      ++i;
    } else if (c == 0xE2 && i + 2 < message.size() && message[i + 1] == '\x80' &&
               (message[i + 2] == '\xA8' || message[i + 2] == '\xA9')) {
      out += message[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

void logLine(std::string_view message) {
  std::string line = stampNow();
  line += "  ";
  appendEscaped(line, message);
  line += '\n';

  std::lock_guard lock(logMu);
  std::string path = dataPath("uploader.log");
  if (auto m = disk::meta(path); m && m->size > kRotateAbove) (void)disk::rename(path, path + ".old");
  // Regular-only: a FIFO under the log's name must not hold every thread
  // that logs.
  auto f = disk::File::open(path, disk::writeOnly | disk::append | disk::create | disk::regularOnly, 0600);
  if (!f) return;
  (void)f->writeAll(line);
}

}  // namespace vd
