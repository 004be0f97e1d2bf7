#include "tools/standin-server/body.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace vd::standin {

namespace {

std::string toHex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::add(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, md, &n);
  return toHex(md, n);
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.add(data);
  return h.hex();
}

std::string randomHex(std::size_t bytes) {
  std::string buf(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  return toHex(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

Gunzip::Gunzip() {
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
    if (rc == Z_STREAM_END) {
      atEnd_ = true;
      if (z_.avail_in == 0) break;
      continue;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z_.avail_in == 0 && z_.avail_out != 0)) break;
    if (rc != Z_OK) {
      ok_ = false;
      error_ = z_.msg ? z_.msg : "broken gzip stream";
      return false;
    }
  }
  return true;
}

std::string gunzip(std::string_view in, bool* ok) {
  Gunzip g;
  std::string out;
  bool good = g.add(in, out) && g.complete();
  if (ok) *ok = good;
  return out;
}

Part::Part(std::string name, std::string filename, std::string contentType, std::size_t keep)
    : name_(std::move(name)), filename_(std::move(filename)), contentType_(std::move(contentType)), keep_(keep) {}

Part::~Part() {
  if (spool_) std::fclose(spool_);
}

bool Part::spoolTo(const std::string& path) {
  spool_ = std::fopen(path.c_str(), "wb");
  if (spool_) spoolPath_ = path;
  return spool_ != nullptr;
}

void Part::keep(std::string& buf, std::string_view data) const {
  if (buf.size() < keep_) buf.append(data.substr(0, keep_ - buf.size()));
}

void Part::add(std::string_view data) {
  rawSize_ += data.size();
  rawHash_.add(data);
  keep(raw_, data);
  if (!sniffed_) {
    pendingRaw_.append(data);
    if (pendingRaw_.size() < 2) return;
    sniffed_ = true;
    gzip_ = static_cast<unsigned char>(pendingRaw_[0]) == 0x1f && static_cast<unsigned char>(pendingRaw_[1]) == 0x8b;
    if (gzip_) gz_ = std::make_unique<Gunzip>();
    std::string first = std::move(pendingRaw_);
    pendingRaw_.clear();
    data = {};
    if (gzip_) {
      scratch_.clear();
      gz_->add(first, scratch_);
      decodedSize_ += scratch_.size();
      decodedHash_.add(scratch_);
      keep(decoded_, scratch_);
      if (spool_) std::fwrite(scratch_.data(), 1, scratch_.size(), spool_);
    } else if (spool_) {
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
  if (!sniffed_ && spool_) std::fwrite(pendingRaw_.data(), 1, pendingRaw_.size(), spool_);
  rawSha_ = rawHash_.hex();
  decodedSha_ = decodedHash_.hex();
  if (spool_) {
    std::fclose(spool_);
    spool_ = nullptr;
  }
}

Json Part::record() const {
  Json r = {{"name", name_},          {"filename", filename_},     {"contentType", contentType_},
            {"size", rawSize_},       {"sha256", rawSha_},         {"gzip", isGzip()},
            {"content", content()},   {"contentSize", contentSize()}, {"contentSha256", contentSha()},
            {"truncated", truncated()}};
  if (gzip_ && !isGzip()) r["gzipError"] = gz_->error().empty() ? "gzip stream ends early" : gz_->error();
  return r;
}

}  // namespace vd::standin
