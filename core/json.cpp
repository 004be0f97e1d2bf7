#include "core/json.h"

namespace vd {

namespace {

// "<", ">" and "&" cannot stand outside a string in JSON, so they can be
// escaped over the whole text; the same holds for the two line separators.
std::string escapeExtra(const std::string& in) {
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xE2':
        if (i + 2 < in.size() && in[i + 1] == '\x80' && (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
          out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string jsonEncode(const Json& v) {
  return escapeExtra(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string jsonEncode(const OrderedJson& v, int indent) {
  return escapeExtra(v.dump(indent, ' ', false, OrderedJson::error_handler_t::replace));
}

std::optional<Json> jsonParse(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace vd
