#include "savedvars/people.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/files.h"
#include "savedvars/doc.h"

namespace vd {

namespace {

constexpr std::string_view kPeopleKey = R"(["people"])";
constexpr std::string_view kDbOpening = "ValdrakeDB = {";

// The parses below keep only ValdrakeDB.people; the rest is checked, not kept.
// The marks note where ValdrakeDB and its people item lie.
enum { kDbMark, kEntryMark, kMarks };
constexpr SvShape::Key kDbKeys[] = {{"people", &kSvWhole, kEntryMark}};
constexpr SvShape kDb{.keys = kDbKeys};
constexpr SvShape::Key kFileKeys[] = {{"ValdrakeDB", &kDb, kDbMark}};
constexpr SvShape kFile{.keys = kFileKeys};

// Past the text literal that starts at i (on its quote); a backslash hides
// the byte after it.
std::size_t pastLiteral(std::string_view b, std::size_t i) {
  std::size_t j = i + 1;
  while (j < b.size() && b[j] != '"') j += b[j] == '\\' ? 2 : 1;
  return std::min(j + 1, b.size());
}

// Past white space and comments from i.
std::size_t pastBlank(std::string_view b, std::size_t i) {
  while (i < b.size()) {
    char c = b[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < b.size() && b[i + 1] == '-') {
      std::size_t nl = b.find('\n', i);
      i = nl == std::string_view::npos ? b.size() : nl + 1;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

std::string luaString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

void luaValue(const SvValue& v, std::string_view eol, std::string& out) {
  if (const std::string* s = v.text()) {
    out += luaString(*s);
  } else if (const double* d = v.number()) {
    // Lua has no literal for infinities and NaN; nil is the one safe form.
    out += std::isfinite(*d) ? svNumberText(*d) : "nil";
  } else if (const bool* b = v.boolean()) {
    out += *b ? "true" : "false";
  } else if (const SvTable* t = v.table()) {
    out += '{';
    out += eol;
    for (const auto& e : *t) {
      out += '[';
      out += luaString(e.key);
      out += "] = ";
      luaValue(e.value, eol, out);
      out += ',';
      out += eol;
    }
    out += '}';
  } else if (const SvList* l = v.list()) {
    out += '{';
    out += eol;
    for (const auto& x : *l) {
      luaValue(x, eol, out);
      out += ',';
      out += eol;
    }
    out += '}';
  } else {
    out += "nil";
  }
}

PeopleRange peopleRange(std::string_view b) {
  PeopleRange r;
  const std::size_t n = b.size();
  long depth = 0;
  bool started = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = b[i];
    if (c == '"') {
      i = pastLiteral(b, i);
      continue;
    }
    if (c == '-' && i + 1 < n && b[i + 1] == '-') {
      std::size_t nl = b.find('\n', i);
      i = nl == std::string_view::npos ? n : nl + 1;
      continue;
    }
    if (!started && depth == 1 && c == '[' && b.substr(i, kPeopleKey.size()) == kPeopleKey) {
      r.start = i;
      i += kPeopleKey.size();
      // Only a table value has a closing brace to end the range at; for any
      // other value the range would run on into the entries after it.
      std::size_t v = pastBlank(b, i);
      bool assigned = v < n && b[v] == '=';
      if (assigned) v = pastBlank(b, v + 1);
      if (!assigned || v >= n || b[v] != '{') {
        r.notTable = true;
        return r;
      }
      started = true;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (started && depth == 2) {
        std::size_t e = i + 1;
        if (e < n && b[e] == ',') ++e;
        if (e < n && b[e] == '\r') ++e;
        if (e < n && b[e] == '\n') ++e;
        r.end = e;
        r.found = true;
        return r;
      }
      --depth;
    }
    ++i;
  }
  return r;
}

Result<PeopleRead> readPeople(const std::string& path) {
  // Room behind the bytes costs address space only: pages never written are
  // never given. It lets a write-back grow the people entry in place.
  auto size = fileMeta(path);
  const std::size_t spare = (std::size_t{1} << 20) + (size ? static_cast<std::size_t>(std::max<std::int64_t>(size->size, 0)) / 8 : 0);
  auto text = readSVFile(path, spare);
  if (!text) return fail(text.error());
  PeopleRead r;
  std::array<SvMark, kMarks> marks;
  SvDocParse parsed = parseSVDoc(*text, &kFile, marks);
  if (parsed.error) return fail(parsed.error);
  auto db = parsed.doc.globals().get("ValdrakeDB").table();
  auto people = db ? db->get("people").table() : std::nullopt;
  if (people) r.people = svTableOf(*people);
  parsed = {};
  r.held = {std::move(*text), marks[kDbMark], marks[kEntryMark]};
  return r;
}

Result<std::optional<SvTable>> localPeople(const std::string& path) {
  auto r = readPeople(path);
  if (!r) return fail(r.error());
  return std::move(r->people);
}

namespace {

std::string peopleEntry(const SvTable& people, std::string_view eol) {
  std::string entry(kPeopleKey);
  entry += " = ";
  luaValue(SvValue(people), eol, entry);
  entry += ',';
  entry += eol;
  return entry;
}

// Whether replacing [at, at + cut) of the held bytes by a people entry (an
// item ending in a comma and a line end) changes exactly the people item of
// the ValdrakeDB table the reader kept, by the reader's own places: then the
// file parses as before with that one item replaced, and checking the entry
// alone checks the file.
bool editProven(const PeopleHeld& h, std::size_t at, std::size_t cut, std::size_t dbBrace) {
  const SvMark& db = h.db;
  const SvMark& e = h.entry;
  if (!db.seen || db.open == SvMark::kNone) return false;
  const bool inDb = e.seen && e.holder == db.open;
  if (cut == 0) return !inDb && dbBrace == db.open;  // added as the table's first item
  if (!inDb || e.item != at || e.open == SvMark::kNone) return false;
  // The cut ends past the value's brace, then perhaps a comma right there
  // (the item's separator) and line-end bytes; any other separator stays
  // and would follow the entry's own comma.
  const std::string_view b = h.bytes;
  std::size_t end = e.valueEnd;
  if (end < b.size() && b[end] == ',') ++end;
  if (e.separator != SvMark::kNone && e.separator + 1 != end) return false;
  while (end < at + cut && (b[end] == '\r' || b[end] == '\n')) ++end;
  return end == at + cut;
}

}  // namespace

Error writePeople(const std::string& path, const SvTable& people, SvTime expected, const BeforeWrite& before,
                  PeopleHeld* held) {
  // The entry with CRLF line ends is the longest it can be: the file is read
  // with room for it and changed in place, one copy of the file in memory.
  std::string entry = peopleEntry(people, "\r\n");
  PeopleHeld h;
  if (held && !held->bytes.empty()) {
    h = std::move(*held);
    *held = {};
  } else {
    auto read = readSVFile(path, entry.size());
    if (!read) return read.error();
    h.bytes = std::move(*read);
  }
  std::string& next = h.bytes;
  if (next.find("\r\n") == std::string::npos) entry = peopleEntry(people, "\n");
  // The bytes as read, before they are changed in place; keeping a second
  // copy of the file until the checks pass would double the memory.
  if (before)
    if (Error e = before(next)) return e;

  PeopleRange range = peopleRange(next);
  if (range.notTable) return Error::make("a people bejegyzés nem tábla");
  std::size_t at = range.start, cut = range.end - range.start, brace = std::string::npos;
  if (!range.found) {
    at = next.find(kDbOpening);
    if (at == std::string::npos) return Error::make("nincs ValdrakeDB");
    at += kDbOpening.size();
    brace = at - 1;
    while (at < next.size() && (next[at] == '\r' || next[at] == '\n')) ++at;
    cut = 0;
  }
  const bool proven = editProven(h, at, cut, brace);
  next.replace(at, cut, entry);

  // The whole new text, or where the change is proven to be the one item,
  // the entry alone in the same place of the same table.
  std::string alone;
  if (proven) {
    alone = kDbOpening;
    alone += entry;
    alone += '}';
  }
  SvDocParse check = parseSVDoc(proven ? std::string_view(alone) : std::string_view(next), &kFile);
  if (check.error) return Error::make("a módosított mentés hibás: " + check.error.text());
  // The entry must have landed where the addon reads it; a people key or a
  // "ValdrakeDB = {" outside the addon's table would put it elsewhere.
  auto db = check.doc.globals().get("ValdrakeDB").table();
  auto got = db ? db->find("people") : std::nullopt;
  if (!got || !(svValueOf(*got) == svAsRead(SvValue(people))))
    return Error::make("a módosított mentés hibás: a people tábla nem a ValdrakeDB-be került");

  auto now = svModTime(path);
  if (!now || *now != expected) return Error::make("a mentés közben megváltozott");
  return replaceUserFile(path, next, 0644, ".vdr-tmp");
}

}  // namespace vd
