#pragma once
// UTF-8 <-> UTF-16 for the Windows calls, and the system's error texts.
// Windows headers stay out of this header; the error code is a plain number.
#include <optional>
#include <string>
#include <string_view>

namespace vd::win {

// UTF-16 of a UTF-8 text; nullopt when the text holds a zero byte (it could
// not reach a zero-terminated call whole). Invalid bytes become U+FFFD.
std::optional<std::wstring> wide(std::string_view text);
// UTF-8 of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// The system's message for an error code, without the trailing line break;
// "error N" when the system has no text for it.
std::string errorText(unsigned long code);
// errorText of GetLastError().
std::string lastErrorText();

// One command-line argument quoted so that CommandLineToArgvW and the C
// runtime read it back unchanged.
std::wstring quoteArg(std::wstring_view arg);

// An absolute path long enough to meet the system's MAX_PATH limits, in the
// form that has none: made whole first (the system takes that form as it is,
// without turning "/" into "\\" or resolving "." and ".."), then
// "\\?\C:\..." for a drive and "\\?\UNC\server\share\..." for a share.
// Shorter paths, relative ones and device paths come back unchanged.
std::wstring longPathForm(std::wstring path);

}  // namespace vd::win
