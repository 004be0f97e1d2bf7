// libFuzzer target: the combat log scanner on any bytes: every
// kernel and every split of the reads give the same answer.
#include <cstdio>
#include <cstdlib>

#include "fuzz/log_invariants.h"
#include "fuzz/work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string why = vd::fuzz::checkScan({reinterpret_cast<const char*>(data), size}, vd::fuzz::workDir("scan_log"));
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
