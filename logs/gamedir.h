#pragma once
// Finding the game folder (the "_forever_" flavor folder that holds Logs,
// Interface and WTF), the folder picker, and whether the game is running.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

class App;

inline constexpr std::string_view kFlavorFolder = "_forever_";

// The game folder that `path` leads to (the folder itself, its parent
// installation folder, or one of its Logs / Interface / WTF folders); "" when
// it leads to none. Looks only at folder metadata.
std::string forever(std::string_view path);

// Where findWoW looks. Empty fields skip that part of the search.
struct SearchRoots {
  std::string exe;                  // the program's own file
  std::string home;                 // the user's home folder, for its Wine prefixes
  std::string winePrefix;           // $WINEPREFIX
  std::vector<std::string> drives;  // drive roots, in search order ("C:\\" to "Z:\\")
};
// The roots of this process: os::exePath(), then with drive letters (Windows)
// the drives C: to Z:, elsewhere os::homeDir() and $WINEPREFIX.
SearchRoots systemRoots();

// The user's Wine prefixes (folders holding "dosdevices"), in search order:
//   1. $WINEPREFIX
//   2. ~/.wine
//   3. ~/Games/*                                   (Lutris and the like)
//   4. ~/.steam/steam/steamapps/compatdata/*/pfx, ~/.local/share/Steam/...,
//      ~/.var/app/com.valvesoftware.Steam/.local/share/Steam/...   (Steam)
//   5. ~/.local/share/bottles/bottles/*,
//      ~/.var/app/com.usebottles.bottles/data/bottles/bottles/*     (Bottles)
// Names within a folder in ascending order, at most 256 per folder; a prefix
// reached twice (through a link) counts once.
std::vector<std::string> winePrefixes(const SearchRoots& roots);

// Searches the program's folder and its 4 nearest ancestors, then the usual
// installation paths on each of roots.drives, then on each drive (c: to z:)
// of each Wine prefix. "" when nothing qualifies.
std::string findWoW(const SearchRoots& roots);
std::string findWoW();

// --- the folder picker ---
// The hint as the picker gets it: NUL characters removed.
std::string pickerHint(std::string_view hint);
// Where the picker starts: the first drive's Program Files (x86), else the
// first prefix's drive_c/Program Files (x86) that exists, else the home folder.
std::string pickerStartDir(const SearchRoots& roots);
// The picker's answer as a path: a leading UTF-8 byte order mark dropped,
// white space trimmed.
std::string cleanPick(std::string_view picked);
// Shows the window's folder chooser (on the window's thread; the caller waits)
// and returns the chosen folder, "" when cancelled or when there is no chooser.
// The result has not been checked with forever().
std::string browse(App& app, const std::string& hint);

// --- is the game running ---
// The names of the running programs, or nullopt when they cannot be had.
using ProcessList = std::function<std::optional<std::vector<std::string>>()>;
// The system's process list (os::processNames).
ProcessList systemProcesses();

// True when a program named wow*.exe runs, or a program named like an .exe in
// `folder` or its parent (other than this uploader), or when the process list
// cannot be read.
bool wowRunning(const std::string& folder, const ProcessList& processes);
bool wowRunning(const std::string& folder);

}  // namespace vd
