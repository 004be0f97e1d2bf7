/*
 * Builds a Lua-style SavedVariables text. It starts with a fixed table of 200 people, then appends
 * sessions of random shape until the output reaches the requested size, and ends with a version
 * field. A small Writer appends keys, quoted and escaped texts, numbers and the braces and commas
 * to one shared string. session() uses the Writer with a splitmix64 generator to write nested
 * tables, indented with tabs, with `-- [n]` markers after positional items.
 */
#include "tools/gen_sv/gen_sv.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace vd::gen {

namespace {

// splitmix64: tiny, fast and the same on every platform.
struct Rng {
  // The whole generator state, set from the seed by aggregate initialization.
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

constexpr std::array<std::string_view, 8> kPlaces = {"Stormwind", "Ironforge", "Deadmines", "Molten Core",
                                                     "Blackrock Depths", "Karazhan", "Ahn'Qiraj", "Naxxramas"};
// Includes quotes inside a name, which text() must escape.
constexpr std::array<std::string_view, 6> kBosses = {"Ragnaros", "Onyxia", "Nefarian \"the Black\"", "Kel'Thuzad",
                                                     "C'Thun", "Patchwerk"};
// Texts that exercise escaping: text() escapes the quote, the backslash and the newline, while the
// tab and the non-ASCII UTF-8 bytes go out unchanged.
constexpr std::array<std::string_view, 6> kWords = {"pull", "wipe", "loot \\ roll", "line\nbreak", "tab\there",
                                                    "árvíztűrő"};

class Writer {
 public:
  explicit Writer(std::string& out) : o_(out) {}
  void indent(int d) { o_.append(static_cast<std::size_t>(d), '\t'); }
  // Writes `["k"] = ` at depth d; k itself is not escaped.
  void key(int d, std::string_view k) {
    indent(d);
    o_ += "[\"";
    o_ += k;
    o_ += "\"] = ";
  }
  void text(std::string_view s) {
    o_ += '"';
    for (char c : s) {
      if (c == '"' || c == '\\') {
        o_ += '\\';
        o_ += c;
      } else if (c == '\n') {
        o_ += "\\n";
      } else {
        o_ += c;
      }
    }
    o_ += '"';
  }
  void num(std::uint64_t v) { o_ += std::to_string(v); }
  // Always three decimals: 12.5 is written as "12.500".
  void num(double v) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.3f", v);
    o_.append(buf, static_cast<std::size_t>(n));
  }
  void endItem() { o_ += ",\n"; }
  // Ends an array item the way the game's files do, for example `, -- [3]`.
  void endPositional(std::size_t n) {
    o_ += ", -- [";
    o_ += std::to_string(n);
    o_ += "]\n";
  }
  void open() { o_ += "{\n"; }
  // Writes the indentation and the brace but no line end; endItem or endPositional follows. open()
  // writes no indentation, so a positional table needs indent() before it.
  void close(int d) {
    indent(d);
    o_ += '}';
  }
  std::string& o_;
};

// Writes one session table whose opening brace continues the caller's line. zones has 1 to 4
// entries, instances 0 to 3, encounters 0 to 5 and events 4 to 27. Each array is numbered from 1,
// and an empty one still prints as a brace, a line break and a brace.
void session(Writer& w, Rng& r, int d, std::uint64_t start) {
  w.open();
  w.key(d + 1, "startLocal"); w.num(start); w.endItem();
  // stopLocal lies 600 to 7799 seconds after start.
  w.key(d + 1, "stopLocal"); w.num(start + 600 + r.below(7200)); w.endItem();
  w.key(d + 1, "stop"); w.o_ += "true"; w.endItem();
  w.key(d + 1, "code"); w.text("R" + std::to_string(r.next() % 1000000)); w.endItem();
  w.key(d + 1, "shared"); w.o_ += r.below(2) ? "true" : "false"; w.endItem();

  w.key(d + 1, "zones"); w.open();
  std::size_t zones = 1 + r.below(4);
  for (std::size_t i = 1; i <= zones; ++i) {
    w.indent(d + 2); w.open();
    w.key(d + 3, "instanceType"); w.text(r.below(3) ? "party" : "none"); w.endItem();
    w.key(d + 3, "instance"); w.text(kPlaces[r.below(kPlaces.size())]); w.endItem();
    w.close(d + 2); w.endPositional(i);
  }
  w.close(d + 1); w.endItem();

  w.key(d + 1, "instances"); w.open();
  std::size_t visits = r.below(4);
  for (std::size_t i = 1; i <= visits; ++i) {
    w.indent(d + 2); w.open();
    w.key(d + 3, "id"); w.num(static_cast<std::uint64_t>(30 + r.below(600))); w.endItem();
    // enter and leave are drawn independently as start plus a fraction of a second count, so leave
    // can come before enter.
    w.key(d + 3, "enter"); w.num(static_cast<double>(start) + static_cast<double>(r.below(100000)) / 7.0); w.endItem();
    w.key(d + 3, "leave"); w.num(static_cast<double>(start) + static_cast<double>(r.below(100000)) / 3.0); w.endItem();
    w.close(d + 2); w.endPositional(i);
  }
  w.close(d + 1); w.endItem();

  w.key(d + 1, "encounters"); w.open();
  std::size_t fights = r.below(6);
  for (std::size_t i = 1; i <= fights; ++i) {
    w.indent(d + 2); w.open();
    w.key(d + 3, "id"); w.num(static_cast<std::uint64_t>(600 + r.below(40))); w.endItem();
    w.key(d + 3, "name"); w.text(kBosses[r.below(kBosses.size())]); w.endItem();
    w.key(d + 3, "success"); w.o_ += r.below(3) ? "true" : "false"; w.endItem();
    w.close(d + 2); w.endPositional(i);
  }
  w.close(d + 1); w.endItem();

  w.key(d + 1, "events"); w.open();
  std::size_t events = 4 + r.below(24);
  for (std::size_t i = 1; i <= events; ++i) {
    w.indent(d + 2);
    // Two thirds of events are texts with a number appended, one third are numbers in eighths.
    if (r.below(3))
      w.text(std::string(kWords[r.below(kWords.size())]) + " " + std::to_string(r.next() % 100000));
    else
      w.num(static_cast<double>(r.below(1000000)) / 8.0);
    w.endPositional(i);
  }
  w.close(d + 1); w.endItem();
  w.close(d);
}

}  // namespace

// Reserves extra room because the last session and the closing lines go past bytes.
std::string savedVariables(std::size_t bytes, std::uint64_t seed) {
  std::string out;
  out.reserve(bytes + 4096);
  Rng r{seed};
  Writer w(out);
  out += "\nValdrakeDB = {\n";
  w.key(1, "people"); w.open();
  // The 200 people are always written, so bytes 0 still gives the people table, an empty sessions
  // table and the version.
  for (int i = 0; i < 200; ++i) {
    w.key(2, "Player" + std::to_string(i) + "-Realm"); w.open();
    w.key(3, "note"); w.text(kWords[r.below(kWords.size())]); w.endItem();
    w.key(3, "rank"); w.num(static_cast<std::uint64_t>(r.below(10))); w.endItem();
    w.close(2); w.endItem();
  }
  w.close(1); w.endItem();
  w.key(1, "sessions"); w.open();
  std::uint64_t start = 1700000000;
  // The size is checked only between sessions, so the output exceeds bytes by up to one session
  // plus the closing lines. Start times rise by 3600 to 89999 seconds per session.
  for (std::size_t n = 1; out.size() < bytes; ++n) {
    start += 3600 + r.below(86400);
    w.indent(2);
    session(w, r, 2, start);
    w.endPositional(n);
  }
  w.close(1); w.endItem();
  w.key(1, "version"); w.text("2.4.1"); w.endItem();
  out += "}\n";
  return out;
}

}  // namespace vd::gen
