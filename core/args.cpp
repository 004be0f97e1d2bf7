/*
 * Each argument arrives as JSON text. The readers decode one argument by index and turn anything
 * missing, malformed or of the wrong type into an empty value, while argsText re-encodes all of
 * them compactly for the log.
 */
#include "core/args.h"

#include "core/json.h"

namespace vd {

std::string argText(const Args& args, std::size_t i) {
  if (i >= args.size()) return {};
  auto v = jsonParse(args[i]);
  if (!v || !v->is_string()) return {};
  return v->get<std::string>();
}

bool argFlag(const Args& args, std::size_t i) { return argText(args, i) == "1"; }

std::vector<std::string> argList(const Args& args, std::size_t i) {
  std::vector<std::string> out;
  if (i >= args.size()) return out;
  auto v = jsonParse(args[i]);
  if (!v || !v->is_array()) return out;
  out.reserve(v->size());
  for (const auto& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

std::string argsText(const Args& args) {
  Json arr = Json::array();
  for (const auto& raw : args) {
    auto v = jsonParse(raw);
    // An argument that does not parse is logged as null, so each entry still sits at its
    // argument's index.
    arr.push_back(v ? std::move(*v) : Json(nullptr));
  }
  std::string text = jsonEncode(arr);
  constexpr std::size_t kMax = 300;
  if (text.size() > kMax) {
    text.resize(kMax);
    text += "\u2026";
  }
  return text;
}

}  // namespace vd
