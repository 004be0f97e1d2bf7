// libFuzzer target: peopleRange and writePeople on any file content.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/sv_invariants.h"
#include "fuzz/work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // On tmpfs where there is one: each run writes and flushes a file.
  static const std::string path = (vd::fuzz::workDir("write_people") / "Valdrake.lua").string();
  std::string why = vd::fuzz::checkWrite({reinterpret_cast<const char*>(data), size}, path);
  if (!why.empty()) {
    std::fprintf(stderr, "invariant: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
