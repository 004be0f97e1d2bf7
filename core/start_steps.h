#pragma once
// The steps of the start sequence that need no window (runProgram in
// app/run_program.h takes them in turn): the command-line flags, the
// window's size, the strict library loading guard and the start line.
#include <string>
#include <vector>

#include "core/config.h"

namespace vd {

struct Flags {
  bool updated = false;  // --updated: wait for an earlier copy to end
  bool tray = false;     // --tray: start hidden when the tray option is on
  bool version = false;  // --version: print the version and end
};
// Exact, case-sensitive matches anywhere after the program's name.
Flags parseFlags(const std::vector<std::string>& args);

struct Size {
  int width, height;
};
// Scales 96-dpi pixels by `dpi` and caps each side at 90 % of the
// full-screen area (a side of 0 means unknown: no cap).
Size winSize(int width, int height, int dpi, int fullWidth, int fullHeight);

// Path of the dll-guard marker in the data folder.
std::string dllGuardMark();
// Switches strict library loading on where the system has it; true when on.
bool dllGuard(Config& c);
// The page has come up: the start under strict loading succeeded.
void dllGuardOK();

// The start line of the activity log.
void logStart(const Config& c, bool tray, bool dllguard);

}  // namespace vd
