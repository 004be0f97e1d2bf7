// libFuzzer target: the update manifest reader on any bytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/update_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string why = vd::fuzz::checkManifest({reinterpret_cast<const char*>(data), size});
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
