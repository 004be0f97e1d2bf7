#include "tools/standin-server/body.h"

#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

#include "core/format.h"

namespace vd::standin {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Throws when the context cannot be allocated or initialized.
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::add(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

// Finalizes the context and nothing here re-initializes it, so call it once, after all add()
// calls.
std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, md, &n);
  return toHex(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Throws when RAND_bytes fails.
std::string randomHex(std::size_t bytes) {
  std::string buf(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  return toHex(buf);
}

Gunzip::Gunzip() {
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer. A failure here is stored rather
  // than thrown, and every add() then returns false.
  if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
    ok_ = false;
    error_ = "zlib init";
  }
}

Gunzip::~Gunzip() { inflateEnd(&z_); }

bool Gunzip::add(std::string_view in, std::string& out) {
  if (!ok_) return false;
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  // Keeps going while input remains, or while the current member has not ended and inflate may
  // still hold output.
  while (z_.avail_in > 0 || !atEnd_) {
    if (atEnd_) {
      // Another member follows the one that ended.
      inflateReset(&z_);
      atEnd_ = false;
    }
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = sizeof buf;
    int rc = inflate(&z_, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z_.avail_out);
    // The member ended: with no input left, stop with atEnd_ set; otherwise the next pass resets
    // for the following member.
    if (rc == Z_STREAM_END) {
      atEnd_ = true;
      if (z_.avail_in == 0) break;
      continue;
    }
    // Z_BUF_ERROR means no progress was possible with this input. Z_OK with the input used up and
    // room left in buf means all output so far was taken. Both wait for the next piece, while Z_OK
    // with a full buf loops for more output.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z_.avail_in == 0 && z_.avail_out != 0)) break;
    // Any other code fails the stream for good; later add() calls return false.
    if (rc != Z_OK) {
      ok_ = false;
      error_ = z_.msg ? z_.msg : "broken gzip stream";
      return false;
    }
  }
  return true;
}

// Returns whatever was decoded, even on failure; *ok is true only if decoding worked and
// g.complete() holds.
std::string gunzip(std::string_view in, bool* ok) {
  Gunzip g;
  std::string out;
  bool good = g.add(in, out) && g.complete();
  if (ok) *ok = good;
  return out;
}

// The line break before "--boundary" belongs to the delimiter, so it never reaches onData.
MultipartParser::MultipartParser(std::string boundary, OnPart onPart, OnData onData)
    : delim_("\r\n--" + boundary), onPart_(std::move(onPart)), onData_(std::move(onData)) {}

// Returns the boundary only for multipart/form-data (case-insensitive, trailing spaces ignored)
// that has parameters; otherwise it returns empty. "boundary=" is matched in lowercase only. A
// quoted value runs to the closing quote, and an unclosed quote gives empty. An unquoted value
// ends at a semicolon, space or tab: "multipart/form-data; boundary=xyz; charset=utf-8" gives
// "xyz".
std::string MultipartParser::boundaryOf(std::string_view ct) {
  auto semi = ct.find(';');
  std::string type(ct.substr(0, semi));
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type != "multipart/form-data" || semi == std::string_view::npos) return {};
  auto at = ct.find("boundary=", semi);
  if (at == std::string_view::npos) return {};
  std::string_view b = ct.substr(at + 9);
  if (!b.empty() && b.front() == '"') {
    auto end = b.find('"', 1);
    return end == std::string_view::npos ? std::string() : std::string(b.substr(1, end - 1));
  }
  return std::string(b.substr(0, b.find_first_of("; \t")));
}

namespace {

// The value of `key` in a header's parameters: form-data; name="log"; filename="a;b.gz"
std::string param(std::string_view h, std::string_view key) {
  // Walks the parameters in order: skips separators, reads a name up to = or ; and lowercases it.
  // It then reads either a quoted value, where a backslash keeps the next character and ; stays
  // inside, or an unquoted value up to the next ;. The first match wins, so key must be lowercase:
  // key filename on `name="log"; filename="a;b.gz"` gives "a;b.gz".
  std::size_t i = 0;
  while (i < h.size()) {
    while (i < h.size() && (h[i] == ';' || h[i] == ' ' || h[i] == '\t')) ++i;
    std::size_t k = i;
    while (i < h.size() && h[i] != '=' && h[i] != ';') ++i;
    std::string name(h.substr(k, i - k));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value;
    if (i < h.size() && h[i] == '=') {
      ++i;
      if (i < h.size() && h[i] == '"') {
        for (++i; i < h.size() && h[i] != '"'; ++i) {
          if (h[i] == '\\' && i + 1 < h.size()) ++i;
          value += h[i];
        }
        ++i;
      } else {
        std::size_t v = i;
        while (i < h.size() && h[i] != ';') ++i;
        value = std::string(h.substr(v, i - v));
      }
    }
    if (name == key) return value;
  }
  return {};
}

}  // namespace

// A line without a colon is a bad header. Headers other than the two read here are accepted and
// ignored, and a repeated Content-Disposition replaces the name and filename.
bool MultipartParser::headerLine(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name(line.substr(0, colon));
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (name == "content-disposition") {
    cur_.name = param(value, "name");
    cur_.filename = param(value, "filename");
  } else if (name == "content-type") {
    cur_.contentType = std::string(value);
  }
  return true;
}

// Appends the piece to buf_ and runs the state machine until it needs more input, so one piece may
// finish several parts. Once done, later pieces are ignored and true is returned; once failed,
// every call returns false.
bool MultipartParser::add(std::string_view data) {
  if (state_ == State::failed) return false;
  if (state_ == State::done) return true;
  buf_.append(data);
  auto failWith = [&](const char* why) {
    state_ = State::failed;
    error_ = why;
    return false;
  };
  for (;;) {
    switch (state_) {
      case State::preamble: {
        // The first delimiter may stand at the very start, without the line break.
        std::string_view first = std::string_view(delim_).substr(2);
        // This start check happens once, as soon as enough bytes have arrived to compare.
        if (atStart_) {
          if (buf_.size() < first.size()) return true;
          atStart_ = false;
          if (buf_.compare(0, first.size(), first) == 0) {
            buf_.erase(0, first.size());
            state_ = State::afterDelimiter;
            break;
          }
        }
        auto at = buf_.find(delim_);
        if (at == std::string::npos) {
          // With no delimiter found, drops the preamble but keeps the last delim_.size()-1 bytes,
          // which could begin a split delimiter: a 10-byte delim_ with 25 bytes buffered drops 16
          // and keeps 9.
          if (buf_.size() >= delim_.size()) buf_.erase(0, buf_.size() - delim_.size() + 1);
          return true;
        }
        buf_.erase(0, at + delim_.size());
        state_ = State::afterDelimiter;
        break;
      }
      case State::afterDelimiter: {
        // Two bytes are needed to tell the closing "--" from the start of a line.
        if (buf_.size() < 2) return true;
        // "--" after a delimiter ends the body; the epilogue is discarded.
        if (buf_.compare(0, 2, "--") == 0) {
          state_ = State::done;
          buf_.clear();
          return true;
        }
        auto eol = buf_.find("\r\n");
        if (eol == std::string::npos) {
          // A delimiter line that runs past 256 bytes without a line end is rejected.
          if (buf_.size() > 256) return failWith("bad delimiter line");
          return true;
        }
        // Only blanks may follow a delimiter on its line.
        if (buf_.find_first_not_of(" \t") < eol) return failWith("bad delimiter line");
        buf_.erase(0, eol + 2);
        // Each part starts with empty header fields.
        cur_ = {};
        state_ = State::headers;
        break;
      }
      case State::headers: {
        auto eol = buf_.find("\r\n");
        if (eol == std::string::npos) {
          // A header line may not exceed 16 KiB.
          if (buf_.size() > 16 * 1024) return failWith("part header too long");
          return true;
        }
        // A blank line ends the headers, so onPart sees the name, filename and content type before
        // any data.
        if (eol == 0) {
          buf_.erase(0, 2);
          onPart_(cur_);
          state_ = State::body;
          break;
        }
        if (!headerLine(std::string_view(buf_).substr(0, eol))) return failWith("bad part header");
        buf_.erase(0, eol + 2);
        break;
      }
      case State::body: {
        auto at = buf_.find(delim_);
        if (at == std::string::npos) {
          // Keep what could be the start of a delimiter split across pieces.
          if (buf_.size() >= delim_.size()) {
            // Passes data on as it arrives minus the tail that might be a delimiter, so buf_ stays
            // below delim_'s size between pieces.
            std::size_t n = buf_.size() - delim_.size() + 1;
            onData_(std::string_view(buf_).substr(0, n));
            buf_.erase(0, n);
          }
          return true;
        }
        // An empty part body produces no onData call.
        if (at > 0) onData_(std::string_view(buf_).substr(0, at));
        buf_.erase(0, at + delim_.size());
        state_ = State::afterDelimiter;
        break;
      }
      case State::done: return true;
      case State::failed: return false;
    }
  }
}

// keep is the cap on each stored prefix, both raw and decoded.
Part::Part(std::string name, std::string filename, std::string contentType, std::size_t keep)
    : name_(std::move(name)), filename_(std::move(filename)), contentType_(std::move(contentType)), keep_(keep) {}

Part::~Part() {
  // Closes the spool if finish() never ran.
  if (spool_) std::fclose(spool_);
}

// Call before the first add(): bytes added earlier are not written to the file.
bool Part::spoolTo(const std::string& path) {
  spool_ = std::fopen(path.c_str(), "wb");
  if (spool_) spoolPath_ = path;
  return spool_ != nullptr;
}

void Part::keep(std::string& buf, std::string_view data) const {
  // Appends only up to keep_ bytes in total: with keep_ 100, 90 kept and a 30-byte piece, 10 bytes
  // are added, and once full nothing more.
  if (buf.size() < keep_) buf.append(data.substr(0, keep_ - buf.size()));
}

void Part::add(std::string_view data) {
  // Raw size, hash and prefix see every byte, including those held while waiting to sniff.
  rawSize_ += data.size();
  rawHash_.add(data);
  keep(raw_, data);
  if (!sniffed_) {
    pendingRaw_.append(data);
    // Until two bytes have arrived, data waits in pendingRaw_, so a one-byte first piece is held.
    if (pendingRaw_.size() < 2) return;
    sniffed_ = true;
    // 0x1f 0x8b is the gzip magic number.
    gzip_ = static_cast<unsigned char>(pendingRaw_[0]) == 0x1f && static_cast<unsigned char>(pendingRaw_[1]) == 0x8b;
    if (gzip_) gz_ = std::make_unique<Gunzip>();
    // The held bytes already include the current piece, so they are processed once as first.
    std::string first = std::move(pendingRaw_);
    pendingRaw_.clear();
    data = {};
    if (gzip_) {
      scratch_.clear();
      // A decoding failure is not returned here; record() reports it as gzipError.
      gz_->add(first, scratch_);
      decodedSize_ += scratch_.size();
      decodedHash_.add(scratch_);
      keep(decoded_, scratch_);
      if (spool_) std::fwrite(scratch_.data(), 1, scratch_.size(), spool_);
    } else if (spool_) {
      // A part that is not gzip goes to the spool as raw bytes.
      std::fwrite(first.data(), 1, first.size(), spool_);
    }
    return;
  }
  if (gzip_) {
    scratch_.clear();
    gz_->add(data, scratch_);
    decodedSize_ += scratch_.size();
    decodedHash_.add(scratch_);
    keep(decoded_, scratch_);
    if (spool_) std::fwrite(scratch_.data(), 1, scratch_.size(), spool_);
  } else if (spool_) {
    std::fwrite(data.data(), 1, data.size(), spool_);
  }
}

void Part::finish() {
  // A part shorter than two bytes was never sniffed: its bytes reach the spool raw and are not
  // counted as decoded.
  if (!sniffed_ && spool_) std::fwrite(pendingRaw_.data(), 1, pendingRaw_.size(), spool_);
  // The digests are finalized here, once.
  rawSha_ = rawHash_.hex();
  decodedSha_ = decodedHash_.hex();
  if (spool_) {
    // Closing flushes the spool file and keeps the destructor from closing it again.
    std::fclose(spool_);
    spool_ = nullptr;
  }
}

Json Part::record() const {
  Json r = {{"name", name_},          {"filename", filename_},     {"contentType", contentType_},
            {"size", rawSize_},       {"sha256", rawSha_},         {"gzip", isGzip()},
            {"content", content()},   {"contentSize", contentSize()}, {"contentSha256", contentSha()},
            {"truncated", truncated()}};
  // Added when the gzip magic matched but isGzip() is false; it holds zlib's message, or a note
  // that the stream ended early when zlib gave none.
  if (gzip_ && !isGzip()) r["gzipError"] = gz_->error().empty() ? "gzip stream ends early" : gz_->error();
  return r;
}

}  // namespace vd::standin
