#pragma once
// What must hold for any package and any manifest the server sends: checked
// by the fuzz targets and, for every kept input, by the normal test suite.
// Each check returns "" or a description of the broken promise.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json_read.h"
#include "update/manifest.h"
#include "update/packages.h"

namespace vd::fuzz {

namespace fs = std::filesystem;

inline std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything below `top` as "kind mode [content or link target]" per relative
// path; links are listed, never followed. Paths under `skip` are left out.
inline std::map<std::string, std::string> treeOf(const fs::path& top, const fs::path& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (!skip.empty() && [&] {
          fs::path r = p.lexically_relative(skip);
          return !r.empty() && *r.begin() != "..";
        }()) {
      if (p == skip) it.disable_recursion_pending();
      continue;
    }
    std::error_code ec2;
    fs::file_status st = fs::symlink_status(p, ec2);
    std::string desc =
        std::to_string(static_cast<int>(st.type())) + " " + std::to_string(static_cast<int>(st.permissions()));
    if (st.type() == fs::file_type::regular) desc += " " + fileText(p);
    if (st.type() == fs::file_type::symlink) desc += " " + fs::read_symlink(p, ec2).string();
    out[p.lexically_relative(top).string()] = desc;
  }
  return out;
}

// A game folder with the addon installed, another addon beside it and links
// that lead out of it, in `work` (emptied first); `work/outside` stands for
// the rest of the disk.
inline void plantGame(const fs::path& work) {
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::path addons = work / "game" / "Interface" / "AddOns";
  fs::create_directories(addons / "Valdrake", ec);
  fs::create_directories(addons / "Other", ec);
  fs::create_directories(work / "outside" / "Valdrake", ec);
  std::ofstream(work / "outside" / "secret.txt") << "keep";
  std::ofstream(work / "outside" / "Valdrake" / "Valdrake.toc") << "## Version: 0.1\n";
  std::ofstream(addons / "Valdrake" / "Valdrake.toc") << "## Version: 1.0\n";
  std::ofstream(addons / "Valdrake" / "core.lua") << "old";
  std::ofstream(addons / "Other" / "Other.toc") << "## Version: 2\n";
  // A link inside the installed addon: removing the old copy must not follow it.
  fs::create_directory_symlink(work / "outside", addons / "Valdrake" / "data", ec);
  // A link where an install keeps the old copy aside.
  fs::create_directory_symlink(work / "outside", addons / "Valdrake.vdr-old", ec);
}

// Installs `zip` as the addon over a planted game folder in `work`.
inline std::string checkPlace(std::string_view zip, const fs::path& work) {
  plantGame(work);
  const fs::path game = work / "game";
  const fs::path addons = game / "Interface" / "AddOns";
  const fs::path installed = addons / "Valdrake";
  const auto outsideBefore = treeOf(work / "outside");
  const auto addonBefore = treeOf(installed);
  auto restBefore = treeOf(game, installed);

  Error e;
  try {
    e = placePkg(game.string(), zip, "Valdrake", "9.9");
  } catch (const std::exception& x) {
    return std::string("placePkg threw: ") + x.what();
  }

  if (treeOf(work / "outside") != outsideBefore) return "a file outside the game folder changed";
  // Beside the addon only the link at the aside name may go (an install
  // clears it before its swap); no staging folder stays.
  auto restAfter = treeOf(game, installed);
  restBefore.erase("Interface/AddOns/Valdrake.vdr-old");
  restAfter.erase("Interface/AddOns/Valdrake.vdr-old");
  if (restAfter != restBefore) return "the game folder changed beside the addon";
  std::error_code ec;
  fs::file_status aside = fs::symlink_status(addons / "Valdrake.vdr-old", ec);
  if (aside.type() != fs::file_type::symlink && aside.type() != fs::file_type::not_found)
    return "the old copy stayed beside the addon";

  fs::file_status now = fs::symlink_status(installed, ec);
  if (e) {
    if (now.type() != fs::file_type::directory || treeOf(installed) != addonBefore)
      return "a refused package changed the installed addon: " + e.text();
    return "";
  }
  if (now.type() != fs::file_type::directory) return "the installed addon is not a folder";
  std::int64_t files = 0, bytes = 0;
  for (auto it = fs::recursive_directory_iterator(installed, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::file_status st = fs::symlink_status(it->path(), ec);
    if (st.type() == fs::file_type::regular) {
      ++files;
      bytes += static_cast<std::int64_t>(fs::file_size(it->path(), ec));
    } else if (st.type() != fs::file_type::directory) {
      return "the package unpacked to something that is neither file nor folder: " + it->path().string();
    }
  }
  if (files > kMaxPkgEntries || bytes > kMaxPkgTotal) return "the package unpacked beyond its bounds";
  if (fs::symlink_status(installed / "Valdrake.toc", ec).type() != fs::file_type::regular)
    return "installed without a .toc file";
  if (installedPkg(game.string(), "Valdrake").empty()) return "the installed version cannot be read";
  return "";
}

// The manifest reader on any text: an error that says it is the manifest,
// or entries where the JSON object has them; version order stays an order.
inline std::string checkManifest(std::string_view body) {
  Result<verInfo> r;
  try {
    r = parseManifest(body);
  } catch (const std::exception& x) {
    return std::string("parseManifest threw: ") + x.what();
  }
  if (!r) return r.error().text().starts_with("manifest: ") ? "" : "an error without its subject: " + r.error().text();
  auto j = jsonRead(body);
  if (!j || !j->is_object()) return "accepted a text that is not a JSON object";
  std::vector<std::string> versions{"", "0", "1.0", "9.0", "1.0.0.1"};
  for (auto [key, slot] :
       {std::pair{"uploader", &r->Uploader}, std::pair{"uploaderLinux", &r->UploaderLinux},
        std::pair{"addon", &r->Addon}, std::pair{"lfg", &r->LFG}}) {
    auto it = j->find(key);
    bool listed = it != j->end() && !it->is_null();
    if (listed != slot->has_value()) return std::string("the entry ") + key + " does not follow the JSON";
    if (*slot) versions.push_back((*slot)->Version);
  }
  for (const auto& a : versions) {
    if (newer(a, a)) return "a version newer than itself: " + a;
    for (const auto& b : versions)
      if (newer(a, b) && newer(b, a)) return "each newer than the other: " + a + ", " + b;
  }
  // Nobody holding the release key signed a fuzzed text.
  if (r->Uploader && !verifySig(body, r->Uploader->Sig).is(errs::badsig)) return "an unsigned manifest passed";
  return "";
}

}  // namespace vd::fuzz
