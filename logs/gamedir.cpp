#include "logs/gamedir.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "core/app.h"
#include "core/disk.h"
#include "core/files.h"
#include "core/format.h"
#include "core/os.h"

namespace vd {

namespace {

constexpr std::array<std::string_view, 3> kMarkers = {"Logs", "Interface", "WTF"};
constexpr int kAncestorFolders = 5;  // the program's folder and its 4 nearest ancestors
constexpr std::array<std::string_view, 7> kInstallPaths = {
    "World of Warcraft",       "Program Files (x86)/World of Warcraft", "Program Files/World of Warcraft",
    "Games/World of Warcraft", "Blizzard/World of Warcraft",            "Battle.net/World of Warcraft",
    "Jatekok/World of Warcraft"};
// Launcher folders can hold many prefixes; the search stays bounded.
constexpr std::size_t kMaxPrefixesPerFolder = 256;

bool iequals(std::string_view a, std::string_view b) { return disk::foldName(a) == disk::foldName(b); }

std::size_t lastSeparator(std::string_view p) {
  for (std::size_t i = p.size(); i-- > 0;)
    if (isPathSeparator(p[i])) return i;
  return std::string_view::npos;
}

// A root keeps its separator: "/" and, with drive letters, "C:\".
bool isRootCut(std::string_view p, std::size_t cut) {
  return cut == 0 || (kPathSeparator == '\\' && cut == 2 && p[1] == ':');
}

std::string_view lastElement(std::string_view p) {
  auto cut = lastSeparator(p);
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

std::string parentOf(std::string_view p) {
  auto cut = lastSeparator(p);
  if (cut == std::string_view::npos) return ".";
  return std::string(p.substr(0, isRootCut(p, cut) ? cut + 1 : cut));
}

bool isDir(const std::string& p) {
  auto m = fileMeta(p);
  return m && m->isDir();
}

// Names in a folder, ascending; empty when it cannot be listed.
std::vector<std::string> folderNames(const std::string& dir) {
  auto names = disk::list(dir);
  if (!names) return {};
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

bool isGameProcessName(std::string_view lowerName) {
  // (?i)^wow.*\.exe$ on a name already in lower case.
  return lowerName.size() >= 7 && lowerName.starts_with("wow") && lowerName.ends_with(".exe");
}

// p joined with the flavor folder, spelled as it is on disk: Windows, and
// Wine for the game, find "_FOREVER_" under the name "_forever_".
std::string flavorChild(const std::string& p) {
  std::string exact = joinPath(p, kFlavorFolder);
  if (entryExists(exact)) return exact;
  for (const auto& n : folderNames(p))
    if (disk::foldName(n) == kFlavorFolder) return joinPath(p, n);
  return exact;
}

}  // namespace

std::string forever(std::string_view path) {
  // White space first, then quotes: spaces inside the quotes are kept.
  std::string p = nativePath(trim(trim(path, kSpace), "\""));
  if (p.empty()) return "";
  // A trailing separator names the same folder; a root keeps its own.
  while (p.size() > 1 && isPathSeparator(p.back()) && !isRootCut(p, p.size() - 1)) p.pop_back();
  for (auto marker : kMarkers)
    if (iequals(lastElement(p), marker)) p = parentOf(p);

  for (const std::string& cand : {p, flavorChild(p)}) {
    std::string base = disk::foldName(lastElement(cand));
    // Another client flavor (_retail_, _classic_, ...) is never the game folder.
    if (base.starts_with('_') && base != kFlavorFolder) continue;
    if (isDir(joinPath(cand, "Logs"))) return cand;
    if (base == kFlavorFolder && isDir(joinPath(cand, "Interface"))) return cand;
  }
  return "";
}

SearchRoots systemRoots() {
  if constexpr (kPathSeparator == '\\') {
    // Drive letters: the drives themselves, no Wine prefixes.
    SearchRoots roots{os::exePath(), "", "", {}};
    for (char letter = 'C'; letter <= 'Z'; ++letter) roots.drives.push_back(std::string{letter, ':', '\\'});
    return roots;
  }
  return SearchRoots{os::exePath(), os::homeDir(), os::envVar("WINEPREFIX"), {}};
}

std::vector<std::string> winePrefixes(const SearchRoots& roots) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& p) {
    if (p.empty() || !isDir(joinPath(p, "dosdevices"))) return;
    // ~/.steam/steam is usually a link to ~/.local/share/Steam: one prefix, one visit.
    auto canon = disk::realPath(p);
    if (!seen.insert(canon ? *canon : p).second) return;
    out.push_back(p);
  };
  auto addEach = [&](const std::string& dir, std::string_view below) {
    auto names = folderNames(dir);
    if (names.size() > kMaxPrefixesPerFolder) names.resize(kMaxPrefixesPerFolder);
    for (const auto& n : names) {
      std::string p = joinPath(dir, n);
      add(below.empty() ? p : joinPath(p, below));
    }
  };

  add(roots.winePrefix);
  const std::string& h = roots.home;
  if (h.empty()) return out;
  add(joinPath(h, ".wine"));
  addEach(joinPath(h, "Games"), "");
  for (std::string_view steam : {".steam/steam", ".local/share/Steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"})
    addEach(joinPath(joinPath(h, steam), "steamapps/compatdata"), "pfx");
  for (std::string_view bottles : {".local/share/bottles/bottles", ".var/app/com.usebottles.bottles/data/bottles/bottles"})
    addEach(joinPath(h, bottles), "");
  return out;
}

std::string findWoW(const SearchRoots& roots) {
  if (!roots.exe.empty()) {
    std::string dir = parentOf(roots.exe);
    for (int i = 0; i < kAncestorFolders; ++i) {
      if (auto g = forever(dir); !g.empty()) return g;
      std::string up = parentOf(dir);
      if (up == dir) break;
      dir = std::move(up);
    }
  }
  // Only the fixed paths below each drive are looked at, so a drive that is
  // the whole file system (Wine's z:) costs no more than any other.
  auto searchDrive = [](const std::string& drive) -> std::string {
    if (!entryExists(drive)) return "";
    for (auto rel : kInstallPaths)
      if (auto g = forever(joinPath(drive, rel)); !g.empty()) return g;
    return "";
  };
  for (const auto& drive : roots.drives)
    if (auto g = searchDrive(drive); !g.empty()) return g;
  // A prefix's dosdevices links stand for the drive letters.
  for (const auto& prefix : winePrefixes(roots)) {
    std::string devices = joinPath(prefix, "dosdevices");
    for (char letter = 'c'; letter <= 'z'; ++letter)
      if (auto g = searchDrive(joinPath(devices, std::string{letter, ':'})); !g.empty()) return g;
  }
  return "";
}

std::string findWoW() { return findWoW(systemRoots()); }

std::string pickerHint(std::string_view hint) {
  std::string out(hint);
  std::erase(out, '\0');
  return out;
}

std::string pickerStartDir(const SearchRoots& roots) {
  if (!roots.drives.empty()) return joinPath(roots.drives.front(), "Program Files (x86)");
  for (const auto& prefix : winePrefixes(roots)) {
    std::string pf = joinPath(prefix, "drive_c/Program Files (x86)");
    if (isDir(pf)) return pf;
  }
  return roots.home;
}

std::string cleanPick(std::string_view picked) {
  if (picked.starts_with("\xEF\xBB\xBF")) picked.remove_prefix(3);
  return std::string(trim(picked, kSpace));
}

std::string browse(App& app, const std::string& hint) {
  std::string text = pickerHint(hint);
  std::string start = pickerStartDir(systemRoots());
  std::optional<std::string> picked;
  app.onWindow([&](Ui& w) { picked = w.pickFolder(text, start); });
  return picked ? cleanPick(*picked) : "";
}

ProcessList systemProcesses() {
  return [] { return os::processNames(); };
}

bool wowRunning(const std::string& folder, const ProcessList& processes) {
  std::set<std::string> local;
  if (!folder.empty()) {
    for (const std::string& dir : {folder, parentOf(folder)})
      for (const auto& n : folderNames(dir)) {
        std::string l = disk::foldName(n);
        if (l.ends_with(".exe")) local.insert(std::move(l));
      }
  }
  auto names = processes ? processes() : std::nullopt;
  if (!names) return true;  // in doubt the game counts as running
  for (const auto& n : *names) {
    if (n.empty()) continue;
    std::string l = disk::foldName(n);
    // This program may sit in the game folder; it is not the game.
    if (local.contains(l) && l.find("uploader") == std::string::npos) return true;
    if (isGameProcessName(l)) return true;
  }
  return false;
}

bool wowRunning(const std::string& folder) { return wowRunning(folder, systemProcesses()); }

}  // namespace vd
