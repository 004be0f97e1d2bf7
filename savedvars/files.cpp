#include "savedvars/files.h"

#include <algorithm>
#include <mutex>

#include "core/activity_log.h"
#include "core/disk.h"
#include "core/files.h"
#include "core/os.h"

namespace vd {

namespace {

constexpr std::string_view kPrivateKey = R"(["people"])";

// A regular file's modification time, links followed.
std::optional<std::chrono::nanoseconds> modifiedOf(const std::string& path) {
  auto m = disk::meta(path);
  if (!m || m->kind != FileKind::regular) return std::nullopt;
  return m->modified();
}

bool isDir(const std::string& path) {
  auto m = disk::meta(path);
  return m && m->isDir();
}

// Both threads of a simultaneous carry-over would write the same temporary
// file; one at a time keeps the current file complete.
std::mutex carryMu;

void carryOver(const std::string& legacy, const std::string& current) {
  std::lock_guard lock(carryMu);
  if (entryExists(current)) return;  // another caller finished it meanwhile
  auto legacyTime = modifiedOf(legacy);
  if (!legacyTime) return;
  auto text = readSVFile(legacy);
  if (!text) return;
  static constexpr std::string_view from = "BrackwenStatsDB = ", to = "ValdrakeDB = ";
  if (auto at = text->find(from); at != std::string::npos) text->replace(at, from.size(), to);
  if (replaceFile(current, *text, 0644, ".tmp")) return;
  // The copy keeps the legacy file's time: the data is no newer than that.
  if (disk::setTimes(current, *legacyTime, *legacyTime)) return;
  logf("a régi mentés átmásolva: %s -> Valdrake.lua", legacy);
}

}  // namespace

std::optional<SvTime> svModTime(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto t = modifiedOf(path);
  if (!t) return std::nullopt;
  return SvTime(std::chrono::duration_cast<SvTime::duration>(*t));
}

std::vector<std::string> svFiles(const std::string& wow) {
  std::vector<std::string> out;
  if (wow.empty()) return out;
  const bool addon = isDir(joinPath(wow, "Interface/AddOns/Valdrake"));

  // By account folder name: whole paths would put "A-2/SavedVariables"
  // before "A/SavedVariables", since "-" sorts before "/".
  std::vector<std::pair<std::string, std::string>> folders;  // account name, its SavedVariables folder
  const std::string accounts = joinPath(wow, "WTF/Account");
  // Through the seam: names such as "Győző" stay whole on Windows.
  if (auto names = disk::list(accounts)) {
    for (auto& name : *names) {
      std::string sv = joinPath(joinPath(accounts, name), "SavedVariables");
      if (isDir(sv)) folders.emplace_back(std::move(name), std::move(sv));
    }
  }
  std::sort(folders.begin(), folders.end());

  for (const auto& [account, folder] : folders) {
    const std::string current = joinPath(folder, "Valdrake.lua");
    const std::string legacy = joinPath(folder, "BrackwenStats.lua");
    if (addon && !entryExists(current) && modifiedOf(legacy)) carryOver(legacy, current);
    auto cur = svModTime(current);
    auto old = svModTime(legacy);
    if (cur && (!old || *old <= *cur))
      out.push_back(current);
    else if (old)
      out.push_back(legacy);
  }
  return out;
}

std::string newestSV(const std::string& wow) {
  std::string best;
  std::optional<SvTime> bestTime;
  for (const auto& p : svFiles(wow)) {
    auto t = svModTime(p);
    if (t && (!bestTime || *t > *bestTime)) {
      best = p;
      bestTime = t;
    }
  }
  return best;
}

Result<std::string> readSVFile(const std::string& path) { return readFile(path, kSvLimit); }

Result<std::string> readSVFile(const std::string& path, std::size_t spare) {
  auto f = disk::File::open(path, disk::readOnly | disk::regularOnly);
  if (!f) return fail(f.error());
  auto m = f->meta();
  if (!m || m->size <= 0 || m->size > kSvLimit) return readSVFile(path);  // let the plain reader judge it
  // One buffer with room for the file, the byte that shows a file that grew,
  // and `spare`: the bytes beyond what is read are never touched.
  const auto size = static_cast<std::size_t>(m->size);
  std::string out;
  Error err;
  out.resize_and_overwrite(size + 1 + spare, [&](char* p, std::size_t) {
    os::adviseLargeFill(p, size + 1);
    std::size_t len = 0;
    while (len <= size) {
      auto got = f->read(p + len, size + 1 - len);
      if (!got) {
        err = got.error();
        break;
      }
      if (*got == 0) break;
      len += *got;
    }
    return len;
  });
  if (err) return fail(err);
  if (out.size() > size) return readSVFile(path);  // it grew while read: read it whole
  return out;
}

Result<std::string> readSV(const std::string& path) {
  auto text = readSVFile(path);
  if (!text) return fail(text.error());
  return stripPrivate(*text);
}

namespace {

bool commentAt(std::string_view b, std::size_t i) { return b[i] == '-' && i + 1 < b.size() && b[i + 1] == '-'; }

// Past the text literal that opens at i: past its closing quote, or the end.
std::size_t pastText(std::string_view b, std::size_t i) {
  std::size_t j = i + 1;
  while (j < b.size() && b[j] != '"') j += b[j] == '\\' ? 2 : 1;
  return std::min(j + 1, b.size());
}

// The end of the comment at i: its line end, which is not part of it.
std::size_t commentEnd(std::string_view b, std::size_t i) { return std::min(b.find('\n', i), b.size()); }

// Past one line end ("\r\n" or "\n") standing at i; i when none does.
std::size_t pastLineEnd(std::string_view b, std::size_t i) {
  if (b.substr(i, 2) == "\r\n") return i + 2;
  if (i < b.size() && b[i] == '\n') return i + 1;
  return i;
}

// i is just past a line end: true when that line ends in "}".
bool lineClosedTable(std::string_view b, std::size_t i) {
  return i >= 2 && (b[i - 2] == '}' || (i >= 3 && b[i - 2] == '\r' && b[i - 3] == '}'));
}

// The separator ("," or ";") that stands next from i on, after blanks, line
// breaks or comments; npos when anything else comes first.
std::size_t separatorAhead(std::string_view b, std::size_t i) {
  const std::size_t n = b.size();
  while (i < n) {
    if (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')
      ++i;
    else if (commentAt(b, i))
      i = commentEnd(b, i);
    else
      break;
  }
  return i < n && (b[i] == ',' || b[i] == ';') ? i : std::string_view::npos;
}

}  // namespace

std::string stripPrivate(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  const std::size_t n = b.size();
  long depth = 0;
  bool skipping = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = b[i];
    // Texts and comments go whole: a brace or key inside them is no code.
    if (c == '"' || commentAt(b, i)) {
      const std::size_t j = c == '"' ? pastText(b, i) : commentEnd(b, i);
      if (!skipping) out.append(b.substr(i, j - i));
      i = j;
      continue;
    }
    if (!skipping && depth == 1 && b.substr(i, kPrivateKey.size()) == kPrivateKey) {
      skipping = true;
      i += kPrivateKey.size();
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    ++i;
    if (!skipping) {
      out += c;
      continue;
    }
    if (depth == 1 && (c == ',' || c == ';')) {
      // Lua separates fields with "," or ";": either closes the dropped entry.
      i = pastLineEnd(b, i);
      skipping = false;
    } else if (depth == 1 && c == '\n' && lineClosedTable(b, i)) {
      // The game writes "}," on one line; a separator that stands further
      // on, after blanks, line breaks or comments, still closes the dropped
      // entry and goes with it, or the copy no longer reads.
      skipping = false;
      if (std::size_t sep = separatorAhead(b, i); sep != std::string_view::npos) i = pastLineEnd(b, sep + 1);
    } else if (depth == 0 && c == '}') {
      // The enclosing table closed while skipping (an entry without a comma
      // and without "}" right before its line end): keep that brace and all
      // after it rather than drop the rest of the file.
      out += c;
      skipping = false;
    }
  }
  return out;
}

}  // namespace vd
