#include "savedvars/people.h"

#include <charconv>
#include <cmath>

#include "core/files.h"
#include "savedvars/doc.h"

namespace vd {

namespace {

constexpr std::string_view kPeopleKey = R"(["people"])";
constexpr std::string_view kDbOpening = "ValdrakeDB = {";

// The parses below keep only ValdrakeDB.people; the rest is checked, not kept.
constexpr SvShape::Key kDbKeys[] = {{"people", &kSvWhole}};
constexpr SvShape kDb{.keys = kDbKeys};
constexpr SvShape::Key kFileKeys[] = {{"ValdrakeDB", &kDb}};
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

Result<std::optional<SvTable>> localPeople(const std::string& path) {
  auto text = readSVFile(path);
  if (!text) return fail(text.error());
  SvDocParse parsed = parseSVDoc(*text, &kFile);
  if (parsed.error) return fail(parsed.error);
  auto db = parsed.doc.globals().get("ValdrakeDB").table();
  auto people = db ? db->get("people").table() : std::nullopt;
  if (!people) return std::optional<SvTable>();
  return std::optional<SvTable>(svTableOf(*people));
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

}  // namespace

Error writePeople(const std::string& path, const SvTable& people, SvTime expected, const BeforeWrite& before) {
  // The entry with CRLF line ends is the longest it can be: the file is read
  // with room for it and changed in place, one copy of the file in memory.
  std::string entry = peopleEntry(people, "\r\n");
  auto read = readSVFile(path, entry.size());
  if (!read) return read.error();
  std::string& next = *read;
  if (next.find("\r\n") == std::string::npos) entry = peopleEntry(people, "\n");
  // The bytes as read, before they are changed in place; keeping a second
  // copy of the file until the checks pass would double the memory.
  if (before)
    if (Error e = before(next)) return e;

  PeopleRange range = peopleRange(next);
  if (range.notTable) return Error::make("a people bejegyzés nem tábla");
  if (range.found) {
    next.replace(range.start, range.end - range.start, entry);
  } else {
    std::size_t at = next.find(kDbOpening);
    if (at == std::string::npos) return Error::make("nincs ValdrakeDB");
    at += kDbOpening.size();
    while (at < next.size() && (next[at] == '\r' || next[at] == '\n')) ++at;
    next.insert(at, entry);
  }

  SvDocParse check = parseSVDoc(next, &kFile);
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
