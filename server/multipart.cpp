/*
 * Produces a multipart/form-data body on demand. Parts wait in a queue in the order they were
 * added. Each read() hands out any pending framing text, then the current part's bytes, then opens
 * the next part, and finally writes the closing boundary once. A lazy part's bytes are fetched
 * only when the body reaches it.
 */
#include "server/multipart.h"

#include <sodium.h>

#include <cstring>

#include "core/format.h"

namespace vd {

namespace {

std::string randomBoundary() {
  unsigned char raw[16];
  if (sodium_init() < 0) std::memset(raw, 0x5a, sizeof raw);
  randombytes_buf(raw, sizeof raw);
  return toHex(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

// Quotes a header parameter; file names come from the file system.
std::string headerQuote(const std::string& s) {
  // Backslash-escapes quotes and backslashes and drops CR and LF, so a name such as a"b becomes
  // a\"b and cannot break the header line.
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out;
}

}  // namespace

MultipartStream::MultipartStream() : boundary_(randomBoundary()) {}

void MultipartStream::addPart(std::string field, std::string filename, std::string type, ByteSource source) {
  parts_.push_back({std::move(field), std::move(filename), std::move(type), std::move(source), {}});
}

void MultipartStream::addLazyPart(std::string field, std::string filename, std::string type,
                                  std::function<std::optional<std::string>()> bytes) {
  parts_.push_back({std::move(field), std::move(filename), std::move(type), {}, std::move(bytes)});
}

void MultipartStream::addBytes(std::string field, std::string filename, std::string type, std::string bytes) {
  addPart(std::move(field), std::move(filename), std::move(type), bytesSource(std::move(bytes)));
}

// A lazy part is evaluated here; when it yields nullopt, the part is skipped and writes no header
// at all.
bool MultipartStream::startNextPart() {
  while (!parts_.empty()) {
    Part p = std::move(parts_.front());
    parts_.pop_front();
    if (p.lazy) {
      auto bytes = p.lazy();
      if (!bytes) continue;
      p.source = bytesSource(std::move(*bytes));
    }
    // With boundary B, the first part opens with "--B\r\n" and each later one with "\r\n--B\r\n",
    // whose leading CRLF ends the previous part's data.
    pending_.bytes += (started_ ? "\r\n--" : "--") + boundary_ + "\r\n";
    pending_.bytes += "Content-Disposition: form-data; name=\"" + headerQuote(p.field) + "\"";
    if (!p.filename.empty()) pending_.bytes += "; filename=\"" + headerQuote(p.filename) + "\"";
    pending_.bytes += "\r\nContent-Type: " + p.type + "\r\n\r\n";
    started_ = true;
    current_ = std::move(p);
    return true;
  }
  return false;
}

Result<std::size_t> MultipartStream::read(char* buf, std::size_t cap) {
  std::size_t out = 0;
  while (out < cap) {
    if (pending_.drain(buf, cap, out)) continue;
    if (current_) {
      auto got = current_->source(buf + out, cap - out);
      if (!got) return fail(got.error());
      if (*got > 0) {
        out += *got;
        // Hand a part's bytes out as they come, so a slow source streams.
        return out;
      }
      current_.reset();
      continue;
    }
    if (startNextPart()) continue;
    if (closed_) break;
    // If no part ever started, the body is just "--B--\r\n". After it is drained, closed_ makes
    // the next read return 0, which ends the body.
    pending_.bytes = (started_ ? "\r\n--" : "--") + boundary_ + "--\r\n";
    closed_ = true;
  }
  return out;
}

}  // namespace vd
