/*
 * Builds the text of a saved-variables file holding a sessions table, one tab-indented Lua entry
 * per Session, for the log list tests to parse. Each Session field becomes an optional key or a
 * generated list: a stop sixty seconds after start, a raid zone, numbered instance visits and
 * numbered successful encounters.
 */
#pragma once
// SavedVariables text with the addon's session layout, for the log list tests.
#include <cstdio>
#include <string>
#include <vector>

namespace vd::test {

struct Session {
  double start = 0;
  bool stopped = true;
  std::string place = "";  // a raid zone of that name
  int kills = 0;      // distinct successful encounters
  std::string code = "";
  bool shared = false, skip = false, training = false;
  int runs = 0;  // instance visits with distinct ids; 0 leaves a place-only session at 1 run
};

inline std::string svText(const std::vector<Session>& sessions) {
  auto num = [](double v) {
    char b[64];
    // %.3f gives every time the same fixed form, so 1000 is written as 1000.000 and the text does
    // not vary between runs.
    std::snprintf(b, sizeof b, "%.3f", v);
    return std::string(b);
  };
  std::string s = "\nValdrakeDB = {\n\t[\"sessions\"] = {\n";
  for (const auto& x : sessions) {
    s += "\t\t{\n\t\t\t[\"startLocal\"] = " + num(x.start) + ",\n";
    if (x.stopped) s += "\t\t\t[\"stopLocal\"] = " + num(x.start + 60) + ",\n\t\t\t[\"stop\"] = true,\n";
    if (!x.code.empty()) s += "\t\t\t[\"code\"] = \"" + x.code + "\",\n";
    if (x.shared) s += "\t\t\t[\"shared\"] = true,\n";
    if (x.skip) s += "\t\t\t[\"skip\"] = true,\n";
    if (x.training) s += "\t\t\t[\"training\"] = true,\n";
    if (!x.place.empty())
      s += "\t\t\t[\"zones\"] = {\n\t\t\t\t{ [\"instanceType\"] = \"raid\", [\"instance\"] = \"" + x.place + "\" },\n\t\t\t},\n";
    s += "\t\t\t[\"instances\"] = {\n";
    // Visit i enters at start + 10i and leaves five seconds later, so with start 100 and runs 2
    // the visits are 110 to 115 and 120 to 125, with ids 1 and 2.
    for (int i = 1; i <= x.runs; ++i)
      s += "\t\t\t\t{ [\"id\"] = " + std::to_string(i) + ", [\"enter\"] = " + num(x.start + i * 10) +
           ", [\"leave\"] = " + num(x.start + i * 10 + 5) + " },\n";
    s += "\t\t\t},\n\t\t\t[\"encounters\"] = {\n";
    for (int i = 1; i <= x.kills; ++i)
      s += "\t\t\t\t{ [\"id\"] = " + std::to_string(i) + ", [\"name\"] = \"Boss " + std::to_string(i) +
           "\", [\"success\"] = true },\n";
    s += "\t\t\t},\n\t\t},\n";
  }
  s += "\t},\n}\n";
  return s;
}

}  // namespace vd::test
