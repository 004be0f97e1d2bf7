#pragma once
// A multipart/form-data body produced while it is sent: each part's bytes
// are pulled from its source only when the request reaches them, so nothing
// holds a whole file in memory.
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "server/byte_source.h"

namespace vd {

class MultipartStream {
 public:
  MultipartStream();  // a random boundary, unique per body
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }

  void addPart(std::string field, std::string filename, std::string type, ByteSource source);
  // A part whose bytes are decided when the body reaches it; nullopt leaves
  // the part out.
  void addLazyPart(std::string field, std::string filename, std::string type,
                   std::function<std::optional<std::string>()> bytes);
  void addBytes(std::string field, std::string filename, std::string type, std::string bytes);

  // The body source for request(): the form, then the closing boundary.
  Result<std::size_t> read(char* buf, std::size_t cap);

 private:
  struct Part {
    std::string field, filename, type;
    ByteSource source;
    std::function<std::optional<std::string>()> lazy;
  };
  bool startNextPart();
  std::string boundary_;
  std::deque<Part> parts_;
  PendingBytes pending_;  // framing text not yet handed out
  std::optional<Part> current_;
  bool started_ = false, closed_ = false;
};

}  // namespace vd
