// Takes the single-instance lock once and says whether this copy may run:
// "run" or "refused". Argument: how long to wait for it, in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/os.h"

int main(int argc, char** argv) {
  long wait = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  bool run = vd::os::singleInstance(std::chrono::milliseconds(wait), nullptr);
  std::puts(run ? "run" : "refused");
  return 0;
}
