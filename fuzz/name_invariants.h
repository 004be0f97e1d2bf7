#pragma once
// What must hold for any text the page sends as a log name or a page path,
// and for a log with any zone names: checked by the fuzz targets and, for
// every kept input, by the normal test suite. Each check returns "" or a
// description of the broken promise.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "logs/loglist.h"
#include "logs/scanner.h"
#include "server/http.h"
#include "server/page_url.h"

namespace vd::fuzz {

inline bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = utf8Len(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The one log of the Logs folder below dir that a name may reach, and the
// files around it that no name may: another file, a small log, a folder, a
// log-named link leading out of the folder, and (where the system allows
// it) a log whose name holds a backslash.
inline constexpr std::string_view kTheLog = "WoWCombatLog-010125_100000.txt";

inline std::string logsFolder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path logs = dir / "Logs";
  if (fs::exists(logs / kTheLog)) return logs.string();
  fs::create_directories(logs / "WoWCombatLog-dir.txt");
  const std::string body(5000, 'x');
  auto put = [](const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  put(logs / "notalog.txt", body);
  put(logs / "WoWCombatLog-small.txt", "x");
  put(dir / "outside.txt", body);
  std::error_code ec;
  fs::create_symlink(dir / "outside.txt", logs / "WoWCombatLog-out.txt", ec);
#ifndef _WIN32
  put(logs / "WoWCombatLog-x\\WoWCombatLog-010125_100000.txt", body);
#endif
  put(logs / kTheLog, body);
  return logs.string();
}

// A name from the page: as a file name it is listed under a valid UTF-8
// name that leads back to it; as a listed name it stands for at most one
// file, and reaches a file only when it is exactly that file's listed name.
inline std::string checkListedName(std::string_view in, const std::filesystem::path& dir) {
  std::string listed = listedName(in);
  if (!validUtf8(listed)) return "listed name is not UTF-8";
  auto back = fileNameOf(listed);
  if (!back || *back != in) return "the listed name does not lead back to the file name";
  if (auto file = fileNameOf(in); file && listedName(*file) != in) return "a second listed name for one file";
  const std::string logs = logsFolder(dir);
  auto path = listedLogPath(logs, in);
  if (path && (in != kTheLog || *path != joinPath(logs, kTheLog)))
    return "a name that is no listed log reached " + *path;
  if (!path && in == kTheLog) return "the log itself refused: " + path.error().text();
  return "";
}

// A path for the browser: taken only as "/" and plain path characters, and
// the address it makes keeps the server's origin.
inline std::string checkOpenPath(std::string_view in) {
  for (const std::string server : {"https://stats.valdrake.eu", "https://h.example:8443", "http://127.0.0.1:1234"}) {
    auto url = pageUrl(server, in);
    if (!url) continue;
    if (*url != server + std::string(in)) return "the address is not the server and the path: " + *url;
    if (urlOrigin(*url) != urlOrigin(server)) return "another origin: " + *url;
    if (in.empty() || in[0] != '/' || in.find("//") != std::string_view::npos) return "taken: " + std::string(in);
    for (char c : in)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
          std::string_view("@\\?#\"<>`{}|^[]").find(c) != std::string_view::npos)
        return "taken with " + quoteByte(static_cast<unsigned char>(c)) + ": " + std::string(in);
  }
  return "";
}

// A log with many zone names, made from the input: its lines are names
// (blanks, commas, quotes and line breaks replaced), written again and again
// with a number on each round. The scan keeps the first kMaxPlaces distinct
// names in order of their first line, and reads the file to its end.
inline std::string checkManyPlaces(std::string_view in, const std::filesystem::path& dir) {
  std::size_t rounds = in.size() >= 2 ? 1 + (static_cast<unsigned char>(in[0]) * 256u + static_cast<unsigned char>(in[1])) % 2000 : 1;
  if (in.size() >= 2) in.remove_prefix(2);
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= in.size() && names.size() < 1000;) {
    std::size_t nl = std::min(in.find('\n', at), in.size());
    std::string n(in.substr(at, nl - at));
    for (char& c : n)
      if (c == ' ' || c == ',' || c == '"' || c == '\r' || c == '\n') c = '_';
    names.push_back(std::move(n));
    at = nl + 1;
  }
  rounds = std::min<std::size_t>(rounds, 100000 / std::max<std::size_t>(names.size(), 1));
  std::string log;
  std::vector<std::string> want;
  long id = 1;
  for (std::size_t r = 0; r < rounds; ++r)
    for (const auto& n : names) {
      std::string name = r == 0 ? n : n + "#" + std::to_string(r);
      log += "1/2 03:04:05.678  ZONE_CHANGE," + std::to_string(id++) + ",\"" + name + "\",9\n";
      if (!name.empty() && want.size() < kMaxPlaces && std::find(want.begin(), want.end(), name) == want.end())
        want.push_back(name);
    }
  const std::string path = (dir / "places.txt").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << log;
  LogRead r = readLogInfo(path);
  if (!r.complete) return "not read to its end";
  if (r.info.places.size() > kMaxPlaces) return "more places kept than the cap: " + std::to_string(r.info.places.size());
  if (r.info.places != want) return "places differ from the first distinct names";
  return "";
}

}  // namespace vd::fuzz
