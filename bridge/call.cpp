/*
 * Turns the page's JSON text into a PageCall by checking the array shape, the id and the method,
 * then keeping each argument as its own JSON text.
 */
#include "bridge/call.h"

#include <limits>

#include "core/json.h"

namespace vd {

std::optional<PageCall> parseCall(std::string_view text) {
  auto call = jsonParse(text);
  if (!call || !call->is_array() || call->size() < 2) return std::nullopt;
  const Json& id = (*call)[0];
  const Json& method = (*call)[1];
  if (!id.is_number_integer() || !method.is_string()) return std::nullopt;
  constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // An unsigned id above INT64_MAX would wrap when read as int64_t.
  if (id.is_number_unsigned() && id.get<std::uint64_t>() > kMaxId) return std::nullopt;
  PageCall out{id.get<std::int64_t>(), method.get<std::string>(), {}};
  if (call->size() > 2 && (*call)[2].is_array())
    for (const auto& a : (*call)[2]) out.args.push_back(a.dump());
  return out;
}

}  // namespace vd
