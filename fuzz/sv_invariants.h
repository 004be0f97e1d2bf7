#pragma once
// What must hold for any input, whoever wrote the file: checked by the fuzz
// targets and, for every kept regression input, by the normal test suite.
// Each check returns "" or a description of the broken promise.
#include <exception>
#include <string>
#include <string_view>

#include "core/files.h"
#include "savedvars/files.h"
#include "savedvars/people.h"
#include "savedvars/reader.h"
#include "savedvars/sessions.h"

namespace vd::fuzz {

inline bool isReaderMessage(const std::string& m) {
  for (const char* fixed : {"túl mély", "váratlan vége", "lezáratlan szöveg", "lezáratlan tábla", "hiányzó ]",
                            "hiányzó =", "hibás sor"})
    if (m == fixed) return true;
  return m.starts_with("ismeretlen jel: '") && m.ends_with("'");
}

// The table written back as Lua reads as the same table.
inline std::string roundTrips(const SvTable& top) {
  std::string lua;
  for (const auto& e : top) {
    lua += e.key;
    lua += " = ";
    luaValue(e.value, "\n", lua);
    lua += "\n";
  }
  SvParse again = parseSV(lua);
  if (again.error) return "the table written back fails to parse: " + again.error.text();
  if (!(again.table == top)) return "the table written back reads differently";
  return "";
}

// Whatever the file holds (bytes that are not UTF-8, any kind in any field),
// reading its sessions answers a list.
inline std::string readsSessions(const SvTable& top) {
  try {
    (void)sessionsOf(top);
  } catch (const std::exception& e) {
    return std::string("sessionsOf threw: ") + e.what();
  }
  return "";
}

inline std::string checkParse(std::string_view text) {
  SvParse r = parseSV(text);
  if (r.error && !isReaderMessage(r.error.text())) return "unexpected error text: " + r.error.text();
  if (std::string why = readsSessions(r.table); !why.empty()) return why;
  // The parse that keeps only what the sessions need fails alike and reads
  // the same sessions.
  SvDocParse shaped = parseSVDoc(text, sessionsShape());
  if (shaped.error.text() != r.error.text()) return "the shaped parse fails otherwise: " + shaped.error.text();
  if (!(sessionsOf(shaped.doc.globals()) == sessionsOf(r.table))) return "the shaped parse reads other sessions";
  return roundTrips(r.table);
}

inline bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t j = 0;
  for (char c : whole)
    if (j < part.size() && part[j] == c) ++j;
  return j == part.size();
}

// The reader's number token takes in "-" (so `0--}` is one token), where
// stripPrivate, like Lua, sees a comment starting at "--". Both follow their
// own rules; the game always writes ", -- [n]". Files that run a number into
// "--" are left out of the readability promise below.
inline bool numberRunsIntoComment(std::string_view t) {
  constexpr std::string_view numberChars = "0123456789.eE+-xXabcdefABCDEF";
  for (std::size_t i = 1; i + 1 < t.size(); ++i)
    if (t[i] == '-' && t[i + 1] == '-' && numberChars.find(t[i - 1]) != std::string_view::npos) return true;
  return false;
}

inline std::string checkStrip(std::string_view text) {
  std::string out = stripPrivate(text);
  if (!isSubsequence(out, text)) return "the stripped text is not made of the input's bytes";
  if (text.find(R"(["people"])") == std::string_view::npos && out != text) return "a text without the key changed";
  if (stripPrivate(out) != out) return "a second pass still removes something";
  if (!numberRunsIntoComment(text) && !parseSV(text).error) {
    SvParse after = parseSV(out);
    if (after.error) return "a readable file became unreadable: " + after.error.text();
  }
  return "";
}

// The new table as the reader will see it after the write.
inline SvValue writtenForm(const SvTable& people) {
  std::string lua = "X = ";
  luaValue(SvValue(people), "\n", lua);
  return parseSV(lua).table.get("X");
}

inline SvTable withoutPeople(SvTable top) {
  if (SvValue* db = top.find("ValdrakeDB"))
    if (SvTable* t = db->table()) t->erase("people");
  return top;
}

// Writes `text` to `path`, then a fixed people table into it.
inline std::string checkWrite(std::string_view text, const std::string& path) {
  PeopleRange range = peopleRange(text);
  if (range.found) {
    if (!(range.start < range.end && range.end <= text.size()) ||
        text.substr(range.start, 10) != R"(["people"])")
      return "a range that does not start with the key";
  }
  if (Error e = replaceFile(path, text, 0644)) return "setup: " + e.text();
  auto mod = svModTime(path);
  if (!mod) return "setup: no time";

  SvTable people;
  people.set("Fuzz", SvValue(std::string("q\"b\\s\nr\r}{--")));
  people.set("list", SvValue(SvList{SvValue(1.5), SvValue(SvTable()), SvValue()}));
  Error e = writePeople(path, people, *mod);
  auto after = readFile(path);
  if (!after) return "the file is gone: " + after.error().text();
  if (entryExists(path + ".vdr-tmp")) return "a temporary file stayed";

  // From the bytes a read kept, the same outcome: the same file or refusal.
  if (Error s = replaceFile(path, text, 0644)) return "setup: " + s.text();
  if (auto again = svModTime(path)) {
    if (auto read = readPeople(path)) {
      Error h = writePeople(path, people, *again, {}, &read->held);
      auto held = readFile(path);
      if (h.text() != e.text() || !held || *held != *after) return "a write from held bytes differs from one that reads again";
    }
  }
  if (e) return *after == text ? "" : "a refused write changed the file";

  SvParse now = parseSV(*after);
  if (now.error) return "the written file does not parse: " + now.error.text();
  const SvTable* db = now.table.get("ValdrakeDB").table();
  if (!db || !(db->get("people") == writtenForm(people))) return "the written file does not hold the new table";

  // Every byte outside the replaced range (or around the insertion) stays.
  std::string_view out = *after;
  std::size_t before = 0, rest = text.size();
  if (range.found) {
    before = range.start;
    rest = range.end;
  } else {
    std::size_t at = text.find("ValdrakeDB = {");
    if (at == std::string_view::npos) return "written without ValdrakeDB";
    at += 14;
    while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
    before = rest = at;
  }
  if (!out.starts_with(text.substr(0, before)) || !out.ends_with(text.substr(rest)) ||
      out.size() < before + (text.size() - rest) || out.substr(before, 13) != R"(["people"] = )")
    return "bytes outside the people entry changed";

  SvParse old = parseSV(text);
  if (!old.error && !(withoutPeople(old.table) == withoutPeople(now.table)))
    return "data outside the people table changed";
  return "";
}

}  // namespace vd::fuzz
