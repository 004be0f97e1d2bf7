// libFuzzer target: the new-part search of a grown log on any
// bytes: the line-by-line answer.
#include <cstdio>
#include <cstdlib>

#include "fuzz/log_invariants.h"
#include "fuzz/work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string why = vd::fuzz::checkNewPart({reinterpret_cast<const char*>(data), size}, vd::fuzz::workDir("new_part"));
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
