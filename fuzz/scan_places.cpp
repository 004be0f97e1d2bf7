// libFuzzer target: the scanner on a log with many zone names: the first
// few distinct names, in order, whatever their number.
#include <cstdio>
#include <cstdlib>

#include "fuzz/name_invariants.h"
#include "fuzz/work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string why = vd::fuzz::checkManyPlaces({reinterpret_cast<const char*>(data), size},
                                                 vd::fuzz::workDir("scan_places"));
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
