#include "server/log_upload.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/disk.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "logs/loglist.h"
#include "logs/scanner.h"
#include "savedvars/files.h"
#include "server/http.h"
#include "server/multipart.h"
#include "server/parallel_gzip.h"

namespace vd {

namespace {

constexpr std::size_t kLineBuffer = 1 << 20;  // the new-part scan's read buffer
constexpr std::size_t kCopyBlock = 32 << 10;  // one read of the log while sending
constexpr auto kProgressEvery = std::chrono::milliseconds(150);

// The log from the part offset on, gzip-compressed while it is read, with
// progress at most every 150 ms plus the first and the last read.
class GzipLogSource {
 public:
  GzipLogSource(std::string path, std::int64_t offset, std::int64_t total, ProgressFn progress)
      : path_(std::move(path)),
        offset_(offset),
        total_(total),
        progress_(std::move(progress)),
        gzip_([this](char* b, std::size_t n) { return readLog(b, n); }) {}

  Result<std::size_t> read(char* buf, std::size_t cap) { return gzip_.read(buf, cap); }

 private:
  Error open() {
    auto f = disk::File::open(path_, disk::readOnly | disk::regularOnly);
    if (!f) return f.error();
    file_ = std::move(*f);
    if (offset_ > 0) {
      if (Error e = file_->seek(offset_)) return e;
    }
    file_->adviseSequential();
    return {};
  }

  // One read of at most 32 KiB; bytes appended meanwhile are read too.
  Result<std::size_t> readLog(char* buf, std::size_t cap) {
    if (!file_) {
      if (Error e = open()) return fail(e);
    }
    auto got = file_->read(buf, std::min(cap, kCopyBlock));
    if (!got) return fail(got.error());
    std::size_t n = *got;
    done_ += static_cast<std::int64_t>(n);
    auto now = std::chrono::steady_clock::now();
    if (progress_ && (first_ || now - last_ > kProgressEvery || n == 0)) {
      first_ = false;
      last_ = now;
      progress_(done_, total_);
    }
    return n;
  }

  std::string path_;
  std::int64_t offset_, total_, done_ = 0;
  ProgressFn progress_;
  std::optional<disk::File> file_;
  bool first_ = true;
  std::chrono::steady_clock::time_point last_{};
  ParallelGzip gzip_;  // last: its workers stop before the rest goes away
};

std::optional<std::int64_t> storedSize(const std::string& record) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(record.data(), record.data() + record.size(), n);
  if (ec != std::errc() || p == record.data() || p == record.data() + record.size() || *p != ':') return std::nullopt;
  return n;
}

}  // namespace

Result<std::int64_t> newPartOffset(const Config& c, const std::string& logPath, std::int64_t size) {
  std::string name = listedName(fileName(logPath));
  auto n = storedSize(c.uploadedStamp(name));
  if (!n || *n <= 0 || *n >= size) return 0;

  // From here on a failure is an error, never "nothing new": that would
  // record a run as uploaded that was never sent.
  auto fd = disk::File::open(logPath, disk::readOnly | disk::regularOnly);
  if (!fd) return fail(fd.error());
  char before;
  auto one = fd->readAt(&before, 1, *n - 1);
  if (!one) return fail(one.error());
  if (*one == 0) return 0;  // shrunk meanwhile: a replaced log goes whole
  if (Error e = fd->seek(*n)) return fail(e);

  // Lines from n on: the first may be the cut tail of an old line; the first
  // whole line naming COMBAT_LOG_VERSION starts the new part. A header never
  // holds a line feed, so that line is the one around the first header found
  // past the tail, and the search runs over whole reads rather than per line.
  static constexpr std::string_view kHeader = "COMBAT_LOG_VERSION";
  static constexpr std::size_t kOverlap = kHeader.size() - 1;  // a header cut by a read's end
  std::vector<char> buf(kLineBuffer);
  std::int64_t at = *n;         // the file offset of buf[0]
  std::int64_t lineStart = *n;  // where the line being read began
  bool cutTail = before != '\n';
  std::size_t kept = 0;  // bytes carried over from the previous read
  for (;;) {
    auto got = fd->read(buf.data() + kept, buf.size() - kept);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    const char* b = buf.data();
    const char* e = b + kept + *got;
    const char* p = b;
    if (cutTail) {
      auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
      p = nl ? nl + 1 : e;
      if (nl) {
        cutTail = false;
        lineStart = at + (p - b);
      }
    }
    if (!cutTail) {
      if (const char* h = findRunHeader(p, e)) {
        const char* nl = lastLineFeed(p, h);
        return nl ? at + (nl + 1 - b) : lineStart;
      }
      if (const char* nl = lastLineFeed(p, e)) lineStart = at + (nl + 1 - b);
    }
    kept = std::min(kOverlap, static_cast<std::size_t>(e - b));
    std::memmove(buf.data(), e - kept, kept);
    at += (e - b) - static_cast<std::int64_t>(kept);
  }
  return -1;
}

Error uploadLog(const Config& c, const std::string& logPath, const std::string& svPath, const ProgressFn& progress) {
  auto meta = disk::meta(logPath);
  if (!meta) return meta.error();
  auto part = newPartOffset(c, logPath, meta->size);
  if (!part) return part.error();
  std::int64_t offset = *part;
  if (offset < 0) return errs::nothingNew;

  auto log = std::make_shared<GzipLogSource>(logPath, offset, meta->size - offset, progress);
  auto form = std::make_shared<MultipartStream>();
  // The listed name, valid UTF-8 like the rest of the form's header.
  std::string name = listedName(fileName(logPath));
  form->addPart("log", name + ".gz", "application/octet-stream", readFrom(log));
  if (!svPath.empty())
    form->addLazyPart("sv", "Valdrake.lua", "application/octet-stream", [svPath]() -> std::optional<std::string> {
      auto bytes = readSV(svPath);
      if (!bytes) return std::nullopt;
      return std::move(*bytes);
    });

  auto r = request(Endpoint::of(c), {.method = "POST",
                                     .path = "/api/upload",
                                     .contentType = form->contentType(),
                                     .timeout = std::chrono::seconds(1800),
                                     .stream = readFrom(form)});
  if (!r) return r.error();
  if (r->status == 401) return errs::auth;
  auto body = answerJson(*r);
  if (!body || !body->is_object()) return httpError(r->status);
  auto ok = body->find("ok");
  auto dup = body->find("duplicate");
  bool isOk = ok != body->end() && ok->is_boolean() && ok->get<bool>();
  // A server error is no upload, whatever its body claims.
  bool twoHundreds = r->status >= 200 && r->status < 300;
  if (isOk && !twoHundreds) return httpError(r->status);
  if (isOk) {
    if (dup != body->end() && dup->is_boolean() && dup->get<bool>()) return errs::duplicate;
    return {};
  }
  auto err = body->find("error");
  return Error::make(err != body->end() && err->is_string() ? err->get<std::string>() : std::string());
}

}  // namespace vd
