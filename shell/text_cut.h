#pragma once
// Cutting texts for fields measured in UTF-16 units (tray tips, notification
// titles and bodies) without ever splitting a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace vd {

// The longest prefix of `text` that takes at most maxUnits UTF-16 units, cut
// between characters only (never inside a surrogate pair or a UTF-8
// sequence). Bytes that are not valid UTF-8 count as U+FFFD and come out as
// it. A text holding a zero byte gives "" (the field stays empty).
std::string cutUTF16(std::string_view text, std::size_t maxUnits);

// True when every byte of `text` belongs to a valid UTF-8 sequence.
bool isUTF8(std::string_view text);

}  // namespace vd
