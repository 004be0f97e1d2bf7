#include "update/selfupdate.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/activity_log.h"
#include "core/disk.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/kill_points.h"
#include "core/os.h"
#include "core/version.h"
#include "update/packages.h"

namespace vd {

[[gnu::used]] extern constexpr char kReleaseMark[] = "ValdrakeUploader-release:" VD_VERSION ";";
constexpr std::string_view kMark = kReleaseMark;
static_assert(kMark.starts_with(kReleaseMarkPrefix) && kMark.ends_with(';') &&
                  kMark.substr(kReleaseMarkPrefix.size(), kMark.size() - kReleaseMarkPrefix.size() - 1) ==
                      currentVersion,
              "the release mark names this build's version");

namespace {

// Moves from over to; a failure names both.
Error renameBoth(const std::string& from, const std::string& to) {
  Error e = disk::rename(from, to);
  if (!e) return {};
  return Error::make(format("rename %s %s: %s", {from, to, std::string(disk::reasonOf(e, "rename", from))}));
}

// Where the system lets a rename replace the running program's file, the
// swap is one atomic step and the program file is never missing; elsewhere
// (Windows) it takes two renames, and cleanupUpdate puts back a program file
// that a stop between them left missing.
bool atomicSwap() { return disk::renameOverRunningProgram() && test_hooks::testSetting("SWAP") != "renames"; }

// Keeps the running build as `old` before the new one takes its name: a
// second name for the same file, or else a copy.
Error keepOld(const std::string& exe, const std::string& old) {
  if (!disk::link(exe, old)) return {};
  auto bytes = readFile(exe);
  if (!bytes) return bytes.error();
  return replaceFile(old, *bytes, 0755);
}

// Removes what stands at path unless it is a regular file: a folder with all
// it holds, a link as the link itself (never what it leads to). Such a
// leftover would make every write or rename to that name fail.
void clearNonFile(const std::string& path) {
  auto m = disk::linkMeta(path);
  if (m && m->kind != FileKind::regular) (void)removeTree(path);
}

// Puts the new build, written to fresh, in exe's place and keeps the running
// one as old. On an error exe is the running build again.
Error swapIn(const std::string& exe, const std::string& fresh, const std::string& old) {
  (void)disk::remove(old);
  if (atomicSwap()) {
    if (Error e = keepOld(exe, old)) {
      (void)disk::remove(fresh);
      return e;
    }
    test_hooks::killPoint("selfupdate kept");
    if (Error e = renameBoth(fresh, exe)) {
      (void)disk::remove(old);
      return e;
    }
  } else {
    if (Error e = renameBoth(exe, old)) {
      (void)disk::remove(fresh);
      return e;
    }
    test_hooks::killPoint("selfupdate kept");
    if (Error e = renameBoth(fresh, exe)) {
      (void)disk::rename(old, exe);
      return e;
    }
  }
  test_hooks::killPoint("selfupdate swapped");
  (void)disk::syncDir(parentPath(exe));
  return {};
}

// The new build could not be started: the running one takes its name again
// and the new one waits as fresh.
void swapBack(const std::string& exe, const std::string& fresh, const std::string& old) {
  if (atomicSwap() && !disk::link(exe, fresh)) {
    (void)disk::rename(old, exe);
  } else {
    (void)disk::rename(exe, fresh);
    (void)disk::rename(old, exe);
  }
  (void)disk::syncDir(parentPath(exe));
}

// Why a signed build may not replace this one, or "" when it may.
std::string notNewer(std::string_view bytes) {
  std::string rel = releaseOf(bytes);
  if (rel.empty()) return "no single release mark in the build";
  if (!newer(rel, currentVersion)) return format("release %s is not newer than %s", {rel, currentVersion});
  return "";
}

}  // namespace

std::string programFile() {
  std::string t = test_hooks::testSetting("EXE");
  return t.empty() ? os::exePath() : t;
}

std::string releaseOf(std::string_view file) {
  std::string found;
  for (auto p = file.find(kReleaseMarkPrefix); p != std::string_view::npos;
       p = file.find(kReleaseMarkPrefix, p + 1)) {
    std::size_t start = p + kReleaseMarkPrefix.size(), end = start;
    while (end < file.size() && end - start < 32 && ((file[end] >= '0' && file[end] <= '9') || file[end] == '.')) ++end;
    // Only prefix, dotted digits and ";" make a mark (the prefix text alone
    // appears in every build as well).
    if (end == start || end >= file.size() || file[end] != ';') continue;
    std::string_view rel = file.substr(start, end - start);
    if (!found.empty() && found != rel) return "";
    found = rel;
  }
  return found;
}

void tidyProgramFiles(const std::string& exe) {
  std::string old = exe + ".old", fresh = exe + ".new";
  if (!entryExists(exe)) {
    for (const std::string& from : {old, fresh}) {
      auto m = disk::linkMeta(from);
      if (m && m->kind == FileKind::regular && !disk::rename(from, exe)) {
        logf("félbeszakadt frissítés: %s visszaállítva innen: %s", exe, from);
        (void)disk::syncDir(parentPath(exe));
        break;
      }
    }
  }
  (void)disk::remove(old);
  (void)disk::remove(fresh);
  // What a self-update cut off while writing the new build leaves.
  (void)disk::remove(fresh + ".tmp");
  (void)disk::remove(old + ".tmp");
}

namespace {
// Both marks stand verbatim in the program file, where a byte search finds
// them. Read through volatile pointers, so the optimiser cannot copy a text
// into instructions and leave no copy of it in the file.
const char* volatile const kFileMarks[] = {kUserAgent, kOldLineMarker};
}  // namespace

bool packageManaged(const std::string& exe) {
  if (exe.empty()) return false;
  std::string dir = parentPath(exe);
  if (entryExists(joinPath(dir, "portable.txt"))) return false;
  return entryExists(joinPath(parentPath(dir), kInstalledMark));
}

void cleanupUpdate() {
  const char* userAgent = kFileMarks[0];
  const char* oldLine = kFileMarks[1];
  logf("verzió: %s (régi, 2.x feltöltők frissítési jele: %s)", userAgent, oldLine);
  std::string exe = programFile();
  if (exe.empty()) return;
  tidyProgramFiles(exe);
}

Error selfUpdate(App& app, const verItem& entry, bool tray) {
  // The loop and the page's button can both get here; two swaps of the
  // program file interleaved could leave no program file at all. The first
  // one to succeed ends the process while holding this.
  static std::mutex swapMu;
  std::lock_guard swap(swapMu);
  if (app.busy()) return errs::busy;
  std::string exe = programFile();
  if (exe.empty()) return Error::make("the program's own file cannot be found");
  if (packageManaged(exe)) return Error::make("this copy is updated by the package manager");
  Config& c = app.config();
  auto bytes = download(c, entry, kProgramLimit);
  if (!bytes) return bytes.error();
  if (Error e = verifySig(*bytes, entry.Sig)) return e;
  // A signed program made for another system would be swapped in and fail
  // to start.
  if (std::string why = notAProgramFor(*bytes); !why.empty()) return Error::wrap(errs::badver, why);
  if (bytes->find("ValdrakeUploader/" + entry.Version) == std::string::npos) return errs::badver;
  // A signed older build names any version the manifest gives (every build
  // carries "ValdrakeUploader/9.0"); its release mark tells what it is.
  if (std::string why = notNewer(*bytes); !why.empty()) return Error::wrap(errs::badver, why);

  std::string fresh = exe + ".new", old = exe + ".old";
  clearNonFile(fresh);
  clearNonFile(old);
  if (Error e = replaceFile(fresh, *bytes, 0755)) {
    (void)disk::remove(fresh + ".tmp");  // a whole copy of the program, of no use now
    return e;
  }
  test_hooks::killPoint("selfupdate written");
  if (Error e = swapIn(exe, fresh, old)) return e;
  std::vector<std::string> args{"--updated"};
  if (tray) args.push_back("--tray");
  if (!os::startProgram(exe, args)) {
    swapBack(exe, fresh, old);
    return Error::make("start " + exe + ": failed");
  }
  logf("frissítve: %s -> %s, újraindulás", currentVersion, entry.Version);
  // Remembered across the restart: the update pass does not repeat it
  // within a day, whatever the new build calls itself.
  c.setLastSelfUpdate(entry.Version, unixSeconds(app.now()));
  c.save();
  // No icon left behind: the new copy adds its own.
  app.onWindow([](Ui& w) { w.trayIcon(false); });
  // The new copy waits for this one to end; nothing else may run on.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vd
