#include "server/commands.h"

#include "core/activity_log.h"
#include "core/args.h"
#include "core/format.h"
#include "savedvars/files.h"
#include "server/items.h"
#include "server/people_sync.h"
#include "server/verify.h"

namespace vd {

namespace {

// A JSON value in the log's plain form: a list as "[" + its items joined by a
// blank + "]" (["a","b"] prints as [a b]), a text as it is, null as <nil>.
std::string plainText(const Json& v) {
  // Built by appending: GCC 12 can warn on "[" + text + "]" (-Wrestrict,
  // a false positive inside std::string, GCC bug 105329).
  auto joined = [](std::string open, const auto& items, auto&& one) {
    std::string out = std::move(open);
    const std::size_t start = out.size();
    for (const auto& x : items) {
      if (out.size() > start) out += ' ';
      out += one(x);
    }
    out += ']';
    return out;
  };
  if (v.is_array()) return joined("[", v, [](const Json& x) { return plainText(x); });
  if (v.is_object())
    return joined("map[", v.items(), [](const auto& e) {
      std::string item = e.key();
      item += ':';
      item += plainText(e.value());
      return item;
    });
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_number_float()) return FmtArg(v.get<double>()).text();
  return v.dump();  // true, false, whole numbers
}

Json verifyCommand(Config& c, const Args& args) {
  std::vector<std::string> files;
  if (argText(args, 0) == "send") {
    files = svFiles(c.WoW());
    if (files.empty()) return failReply("nosv");
  }
  auto answer = verify(c, files);
  std::optional<Json> verified;
  if (answer)
    if (auto it = answer->find("verified"); it != answer->end()) verified = *it;
  logf("igazolás (%d fájl): %v %v", files.size(), verified ? std::optional<std::string>(plainText(*verified)) : std::nullopt,
       answer ? Error() : answer.error());
  if (!answer) return failReply("network", answer.error().text());
  return std::move(*answer);
}

}  // namespace

void registerServerCommands(App& app) {
  app.addCommand("verify", [](App&, Config& c, const Args& args) { return verifyCommand(c, args); });
}

}  // namespace vd
