#include "server/byte_source.h"

#include <algorithm>
#include <cstring>

namespace vd {

ByteSource bytesSource(std::string bytes) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto at = std::make_shared<std::size_t>(0);
  return [data, at](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min(cap, data->size() - *at);
    std::memcpy(buf, data->data() + *at, n);
    *at += n;
    return n;
  };
}

}  // namespace vd
