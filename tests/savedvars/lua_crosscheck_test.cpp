// The reader against the Lua 5.4 interpreter on a file in the game's style:
// both must see the same globals, keys, kinds and values. Left out on
// purpose, because the reader's own rules differ there: `-0` (Lua makes it
// the integer 0, the reader the double -0) and a backslash before a CRLF
// (Lua folds it into one line feed, the reader keeps both bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "savedvars/reader.h"
#include "tests/savedvars/helpers.h"
#include "tests/support/headless_run.h"

namespace vd {
namespace {

// Prints every value as "path kind value", keys and texts in hex, sorted.
const char* kDump = R"(
local env = {}
assert(loadfile(arg[1], "t", env))()
local out = {}
local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
local function key(k)
  if math.type(k) == "integer" then return tostring(k) end
  return tostring(k)
end
local function walk(p, v)
  local t = type(v)
  if t == "table" then
    out[#out + 1] = p .. " t"
    for k, x in pairs(v) do walk(p .. "/" .. hex(key(k)), x) end
  elseif t == "string" then out[#out + 1] = p .. " s " .. hex(v)
  elseif t == "number" then out[#out + 1] = p .. " n " .. string.format("%.17g", v)
  elseif t == "boolean" then out[#out + 1] = p .. " b " .. tostring(v) end
end
for k, v in pairs(env) do walk(hex(k), v) end
table.sort(out)
io.write(table.concat(out, "\n"), "\n")
)";

std::string hex(const std::string& s) {
  std::string out;
  char buf[3];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

void walk(const std::string& path, const SvValue& v, std::vector<std::string>& out) {
  if (const SvTable* t = v.table()) {
    out.push_back(path + " t");
    for (const auto& e : *t) walk(path + "/" + hex(e.key), e.value, out);
  } else if (const std::string* s = v.text()) {
    out.push_back(path + " s " + hex(*s));
  } else if (const double* d = v.number()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    out.push_back(path + " n " + buf);
  } else if (const bool* b = v.boolean()) {
    out.push_back(path + " b " + (*b ? "true" : "false"));
  }
}

std::string dumpOurs(const std::string& text) {
  SvParse r = parseSV(text);
  EXPECT_FALSE(r.error) << r.error.text();
  std::vector<std::string> lines;
  for (const auto& e : r.table) walk(hex(e.key), e.value, lines);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

const std::string kGameFile = R"(
ValdrakeDB = {
	["people"] = {
		["Anna-Realm"] = {
			["note"] = "says \"hi\" \\ bye\nsecond line",
			["rank"] = 3,
		},
	},
	["sessions"] = {
		{
			["startLocal"] = 1710014712,
			["stopLocal"] = 1710018312.25,
			["code"] = "\065\0651\t\r|",
			["zones"] = {
				{
					["instanceType"] = "party",
					["instance"] = "Ahn'Qiraj árvíztűrő",
				}, -- [1]
			},
			["stop"] = true,
			["shared"] = false,
		}, -- [1]
		{
			["startLocal"] = -3.25,
			["values"] = { 0.1, 1e3, -0.5, 007, 2.5e-3, },
			[7] = "seven",
		}, -- [2]
	},
	["version"] = "2.4.1",
}
BrackwenStatsDB = {
	"x", -- [1]
	"y"; [3] = { {}, { { } } },
}
)";

TEST(LuaCrossCheck, SameValuesAsTheInterpreter) {
  test::TempDir d;
  test::put(d / "dump.lua", kDump);
  for (bool crlf : {false, true}) {
    std::string text = kGameFile;
    if (crlf) {
      std::string c;
      for (char ch : text) {
        if (ch == '\n') c += '\r';
        c += ch;
      }
      text = c;
    }
    test::put(d / "Valdrake.lua", text);
    test::RunResult lua = test::runProgram("/usr/bin/lua5.4", {d / "dump.lua", d / "Valdrake.lua"}, "");
    ASSERT_EQ(lua.status, 0) << lua.err;
    EXPECT_EQ(dumpOurs(text), lua.out) << (crlf ? "CRLF" : "LF");
  }
}

}  // namespace
}  // namespace vd
