// libFuzzer target: the zip installer on any bytes: nothing is
// written outside the staging folder, the installed addon stays intact on
// failure.
#include <cstdio>
#include <cstdlib>

#include "fuzz/update_invariants.h"
#include "fuzz/work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string why = vd::fuzz::checkPlace({reinterpret_cast<const char*>(data), size}, vd::fuzz::workDir("place_pkg"));
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
