#pragma once
// What must hold for any combat log, whoever wrote it: checked by the fuzz
// targets and, for every kept input, by the normal test suite. Each check
// returns "" or a description of the broken promise.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/config.h"
#include "logs/scanner.h"
#include "server/log_upload.h"

namespace vd::fuzz {

// Both searches read 1 MiB at a time; filler of about that size puts a read's
// end inside the fuzzed bytes.
inline constexpr std::size_t kReadSize = 1 << 20;
static_assert(kReadSize == kScanBuffer);

inline std::string writeLog(const std::filesystem::path& path, std::initializer_list<std::string_view> parts) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::string_view part : parts) out.write(part.data(), static_cast<std::streamsize>(part.size()));
  return path.string();
}

inline std::string describe(const scanInfo& s) {
  std::string out = std::to_string(s.kills) + " kills, places";
  for (const auto& p : s.places) out += " [" + p + "]";
  return out;
}

// Filler of `size` bytes (at most 2 MiB) without its closing line feed,
// holding no event: short lines, or one long line when `longLine` (the
// scanner then looks at only its first 1 MiB).
inline std::string_view filler(std::size_t size, bool longLine) {
  static const std::string lines = [] {
    static constexpr std::string_view line =
        "1/2 03:04:05.678  SPELL_DAMAGE,\"COMBAT_LOG_VERSIO\",0x511,  ZONE_CHANG\n";
    std::string out;
    while (out.size() < 2 * kReadSize) out += line;
    return out;
  }();
  static const std::string x(2 * kReadSize, 'x');
  return std::string_view(longLine ? x : lines).substr(0, size - 1);
}

// The scanner on `text`: every search kernel gives the same answer, and the
// answer does not depend on where the file's reads end (the same lines
// behind filler that runs a read's end into them, or behind a line longer
// than the read buffer).
inline std::string checkScan(std::string_view text, const std::filesystem::path& dir) {
  std::string plain = writeLog(dir / "plain.txt", {text});
  LogRead first = readLogInfo(plain, ScanKernel::portable);
  if (!first.opened || !first.complete) return "a regular file was not read to its end";
  for (ScanKernel k : scanKernels()) {
    LogRead r = readLogInfo(plain, k);
    if (!(r.info == first.info))
      return "kernel " + std::to_string(static_cast<int>(k)) + " finds " + describe(r.info) + ", the portable one " +
             describe(first.info);
  }
  if (first.info.places.size() > kMaxPlaces) return "more places than the cap";
  std::vector<std::string> seen;
  for (const auto& p : first.info.places) {
    if (p.empty()) return "an empty place name";
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) return "a place listed twice: " + p;
    seen.push_back(p);
  }
  std::size_t ends = 0;
  for (std::size_t at = text.find("  ENCOUNTER_END,"); at != std::string_view::npos;
       at = text.find("  ENCOUNTER_END,", at + 1))
    ++ends;
  if (static_cast<std::size_t>(first.info.kills) > ends) return "more kills than encounter ends";

  // Where the first read ends: 1 to 64 bytes into the text.
  std::size_t into = 1 + (text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 64);
  for (bool longLine : {false, true}) {
    std::size_t size = longLine ? kReadSize + into : kReadSize - into;
    LogRead r = readLogInfo(writeLog(dir / "padded.txt", {filler(size, longLine), "\n", text}));
    if (!(r.info == first.info))
      return std::string(longLine ? "behind a long line " : "split by a read ") + describe(r.info) + ", whole " +
             describe(first.info);
  }
  return "";
}

// Where the new part of `file` starts after `sent` bytes went, found line by
// line: the first whole line after the cut tail of an old line that names
// COMBAT_LOG_VERSION.
inline std::int64_t newPartByLines(std::string_view file, std::size_t sent) {
  if (sent == 0 || sent >= file.size()) return 0;
  std::size_t p = sent;
  if (file[sent - 1] != '\n') {
    std::size_t nl = file.find('\n', sent);
    if (nl == std::string_view::npos) return -1;
    p = nl + 1;
  }
  while (p < file.size()) {
    std::size_t nl = file.find('\n', p);
    std::string_view line = file.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
    if (line.find("COMBAT_LOG_VERSION") != std::string_view::npos) return static_cast<std::int64_t>(p);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return -1;
}

// The new-part search on a grown log. The input's first three bytes choose
// how much was sent before (a 16-bit number taken modulo the rest's length
// plus two) and whether filler of about 1 MiB sits between the sent bytes
// and the rest: short lines, or one line without a line feed (the header's
// line then starts before the read that finds it). The answer must be the
// line-by-line one.
inline std::string checkNewPart(std::string_view input, const std::filesystem::path& dir) {
  if (input.size() < 3) return "";
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
  std::string_view rest = input.substr(3);
  std::size_t sent = (byte(0) | byte(1) << 8) % (rest.size() + 2);
  unsigned mode = byte(2) % 3;
  std::string file(rest.substr(0, std::min(sent, rest.size())));
  if (mode == 1) {
    file += filler(kReadSize - 1 - (byte(2) >> 2), false);
    file += '\n';
  } else if (mode == 2) {
    file.append(kReadSize - 1 - (byte(2) >> 2), 'z');
  }
  if (sent < rest.size()) file.append(rest.substr(sent));
  const std::string name = "WoWCombatLog-fuzz.txt";
  std::string path = writeLog(dir / name, {file});
  Config c;
  c.markUploaded(name, std::to_string(sent) + ":1");
  auto got = newPartOffset(c, path, static_cast<std::int64_t>(file.size()));
  if (!got) return "the search failed: " + got.error().text();
  std::int64_t want = newPartByLines(file, sent);
  if (*got != want) return "new part at " + std::to_string(*got) + ", line by line " + std::to_string(want);
  return "";
}

}  // namespace vd::fuzz
