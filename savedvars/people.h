#pragma once
// The addon's people table: reading it from a file and writing a new one
// back in place. Only the bytes of the people entry change; the file is
// written only when the result still parses, holds the new table, and the
// file's modification time is still the one the caller saw.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "savedvars/doc.h"
#include "savedvars/files.h"
#include "savedvars/value.h"

namespace vd {

// A file's bytes as read and parsed whole, with where the reader found
// ValdrakeDB and its people entry: a write-back from them needs neither a
// second read nor a second parse of the file. Empty bytes: nothing held.
struct PeopleHeld {
  std::string bytes;  // with spare room behind, so the new entry fits in place
  SvMark db, entry;
};

// One file's state as the people sync keeps it.
struct local {
  std::string path;
  SvTime mod;                   // modification time seen before reading
  std::optional<SvTable> people;  // none when the file has no people table
  PeopleHeld held;
};

struct PeopleRead {
  std::optional<SvTable> people;
  PeopleHeld held;
};

// ValdrakeDB.people of the file; nullopt when ValdrakeDB or its people key is
// missing or not a table. An error when the file cannot be read or does not
// parse completely.
Result<std::optional<SvTable>> localPeople(const std::string& path);
// The same, keeping the file's bytes for writePeople.
Result<PeopleRead> readPeople(const std::string& path);

// Writes `people` as the file's people entry (replacing the existing one, or
// as the first entry of "ValdrakeDB = {"), only when the file's modification
// time still equals `expected`. Replaces the file whole (temporary file
// path + ".vdr-tmp", flush, rename). Refusals leave the file untouched:
//   "nincs ValdrakeDB"                 no people entry and no "ValdrakeDB = {"
//   "a people bejegyzés nem tábla"     a first-level people key holds no table
//   "a módosított mentés hibás: %v"    the new text does not parse, or its
//                                      ValdrakeDB.people is not the new table
//   "a mentés közben megváltozott"     the file changed since `expected`
// Read and write errors come back as they are. With the server's answer:
//   if (const SvTable* t = svFromJson(answer["people"]).table())
//     err = writePeople(loc.path, *t, loc.mod);
// `before`, when given, gets the file's bytes as read, before anything is
// changed or checked; an error from it stops the write and comes back as it
// is. `held`, when it holds bytes (from readPeople of the same path), stands
// for the file's bytes: the file is not read again, and when the reader's
// places show that the change replaces or adds exactly the people item of
// the kept ValdrakeDB table, only the new entry is parsed for the check
// (the rest already parsed as it stays). `held` is used up either way.
using BeforeWrite = std::function<Error(std::string_view current)>;
Error writePeople(const std::string& path, const SvTable& people, SvTime expected, const BeforeWrite& before = {},
                  PeopleHeld* held = nullptr);

struct PeopleRange {
  std::size_t start = 0, end = 0;  // [start, end): key, table, comma, line end
  bool found = false;
  bool notTable = false;  // a first-level ["people"] key whose value is not a table; found stays false
};
// The first `["people"] = {...}` entry directly inside a top-level table.
PeopleRange peopleRange(std::string_view bytes);

// Lua table-constructor text: keys in bracketed text form in ascending byte
// order, lists without keys, no indentation, `eol` after each entry.
void luaValue(const SvValue& v, std::string_view eol, std::string& out);
std::string luaString(std::string_view s);

}  // namespace vd
