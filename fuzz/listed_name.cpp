// libFuzzer target: a log name from the page: listed names lead back to
// their file, and only the exact listed name of a log reaches it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/name_invariants.h"
#include "fuzz/work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string why = vd::fuzz::checkListedName({reinterpret_cast<const char*>(data), size},
                                                 vd::fuzz::workDir("listed_name"));
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
