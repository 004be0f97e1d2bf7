#pragma once
// Pieces for taking request bodies apart while they stream in: SHA-256,
// gzip decoding and one multipart part with its recorded form.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vd::standin {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view data);
  std::string hex();  // finishes; call once

 private:
  EVP_MD_CTX* ctx_;
};

std::string randomHex(std::size_t bytes);

// Decodes one or more concatenated gzip members as they arrive.
class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  // Appends the decoded bytes to `out`; false once the stream is broken.
  bool add(std::string_view in, std::string& out);
  // True when the stream so far ended cleanly at the end of a member.
  bool complete() const { return ok_ && atEnd_; }
  const std::string& error() const { return error_; }

 private:
  z_stream z_{};
  bool ok_ = true;
  bool atEnd_ = false;
  std::string error_;
};

std::string gunzip(std::string_view in, bool* ok);

// Splits a multipart/form-data body that arrives in pieces of any size.
class MultipartParser {
 public:
  struct Header {
    std::string name, filename, contentType;
  };
  using OnPart = std::function<void(const Header&)>;
  using OnData = std::function<void(std::string_view)>;

  MultipartParser(std::string boundary, OnPart onPart, OnData onData);
  // False once the body is malformed.
  bool add(std::string_view data);
  // True when the closing boundary was seen.
  bool complete() const { return state_ == State::done; }
  const std::string& error() const { return error_; }

  // The boundary parameter of a multipart/form-data content type, or empty.
  static std::string boundaryOf(std::string_view contentType);

 private:
  enum class State { preamble, afterDelimiter, headers, body, done, failed };
  bool headerLine(std::string_view line);

  std::string delim_;  // "\r\n--" + boundary
  OnPart onPart_;
  OnData onData_;
  State state_ = State::preamble;
  std::string buf_, error_;
  Header cur_;
  bool atStart_ = true;
};

// One part of a multipart body: counted, hashed, un-gzipped when it is gzip,
// kept in memory up to a limit and optionally written whole to a file.
class Part {
 public:
  Part(std::string name, std::string filename, std::string contentType, std::size_t keep);
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // Writes the decoded content (or the raw bytes when not gzip) to `path`.
  bool spoolTo(const std::string& path);
  void add(std::string_view data);
  void finish();

  const std::string& name() const { return name_; }
  const std::string& filename() const { return filename_; }
  bool isGzip() const { return gzip_ && gz_ && gz_->complete(); }
  // The decoded content when gzip, else the raw bytes; complete unless truncated().
  const std::string& content() const { return isGzip() ? decoded_ : raw_; }
  bool truncated() const { return isGzip() ? decodedSize_ > decoded_.size() : rawSize_ > raw_.size(); }
  std::uint64_t contentSize() const { return isGzip() ? decodedSize_ : rawSize_; }
  const std::string& contentSha() const { return isGzip() ? decodedSha_ : rawSha_; }
  const std::string& spoolPath() const { return spoolPath_; }
  Json record() const;

 private:
  void keep(std::string& buf, std::string_view data) const;

  std::string name_, filename_, contentType_;
  std::size_t keep_;
  std::string raw_, decoded_;
  std::uint64_t rawSize_ = 0, decodedSize_ = 0;
  Sha256 rawHash_, decodedHash_;
  std::string rawSha_, decodedSha_;
  bool sniffed_ = false, gzip_ = false;
  std::unique_ptr<Gunzip> gz_;
  std::string scratch_;
  std::FILE* spool_ = nullptr;
  std::string spoolPath_;
  std::string pendingRaw_;  // raw bytes seen before gzip could be recognised
};

}  // namespace vd::standin
