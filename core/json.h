#pragma once
// The one JSON encoding of the program: results, events, argument logging and
// config.json. Object keys of `Json` come out in ascending byte order; "<", ">",
// "&", U+2028 and U+2029 are escaped; invalid UTF-8 becomes U+FFFD.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vd {

using Json = nlohmann::json;                // maps: keys sorted
using OrderedJson = nlohmann::ordered_json;  // records: keys in insertion order

// Compact: no blanks or line breaks.
std::string jsonEncode(const Json& v);
// Indented by `indent` blanks per level, no trailing newline.
std::string jsonEncode(const OrderedJson& v, int indent);

// Parses a JSON text; nullopt when it is not valid JSON. Never throws.
std::optional<Json> jsonParse(std::string_view text);

}  // namespace vd
