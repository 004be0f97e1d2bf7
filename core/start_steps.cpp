/*
 * Runs the start steps that need no window. The DLL guard writes a marker file just before
 * switching strict library loading on, and dllGuardOK removes it once the page is up. If a later
 * start still finds the marker, the earlier start never got that far, so the guard turns itself
 * off and saves that choice.
 */
#include "core/start_steps.h"

#include <algorithm>

#include "core/activity_log.h"
#include "core/datadir.h"
#include "core/disk.h"
#include "core/files.h"
#include "core/os.h"
#include "core/version.h"

namespace vd {

Flags parseFlags(const std::vector<std::string>& args) {
  Flags f;
  for (const auto& a : args) {
    if (a == "--updated") f.updated = true;
    if (a == "--tray") f.tray = true;
    if (a == "--version") f.version = true;
  }
  return f;
}

Size winSize(int width, int height, int dpi, int fullWidth, int fullHeight) {
  if (dpi <= 0) dpi = 96;
  // For example, 800x600 at 144 dpi gives 1200x900, and a 1280-wide screen then caps the width at
  // 1152.
  Size s{width * dpi / 96, height * dpi / 96};
  if (fullWidth != 0) s.width = std::min(s.width, fullWidth * 9 / 10);
  if (fullHeight != 0) s.height = std::min(s.height, fullHeight * 9 / 10);
  return s;
}

std::string dllGuardMark() { return dataPath("dllguard.pending"); }

bool dllGuard(Config& c) {
  if (c.NoDllGuard()) return false;
  std::string mark = dllGuardMark();
  if (entryExists(mark)) {
    logf("az előző indulás a szigorú DLL-betöltéssel nem jutott el a felületig: a szigorú mód kikapcsolva");
    (void)disk::remove(mark);
    c.setNoDllGuard(true);
    c.save();
    return false;
  }
  // Where the system has no such switch (Linux), no marker is ever written.
  if (!os::strictLoadingAvailable()) return false;
  (void)makeDirs(cfgDir());
  if (replaceFile(mark, "", 0600)) return false;
  if (os::enableStrictLoading()) return true;
  (void)disk::remove(mark);
  return false;
}

void dllGuardOK() { (void)disk::remove(dllGuardMark()); }

void logStart(const Config& c, bool tray, bool dllguard) {
  logf("indul: Valdrake Uploader %s, tálcán=%v, wow=%q, belépve=%v, feltöltött=%d, dllguard=%v", currentVersion, tray,
       c.WoW(), !c.Key().empty(), c.uploadedCount(), dllguard);
}

}  // namespace vd
