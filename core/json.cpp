#include "core/json.h"

#include "core/format.h"
#include "core/json_read.h"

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

Result<Json> jsonRead(std::string_view text) {
  // Nesting is measured before anything is built: a deep value would be
  // copied, compared and encoded recursively afterwards.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return fail(format("JSON nested deeper than %d levels", {kMaxJsonDepth}));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not valid JSON");
  return j;
}

std::optional<Json> jsonParse(std::string_view text) {
  auto j = jsonRead(text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

}  // namespace vd
