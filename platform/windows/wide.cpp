// Text conversions for the Windows platform files.
#include "platform/windows/wide.h"

#include <windows.h>

namespace vd::win {

// A NUL anywhere is refused rather than converted, so the result can be passed on as a C string
// without being cut short; empty input gives an empty string, not nullopt.
std::optional<std::wstring> wide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.empty()) return std::wstring();
  // The first call only measures: with no buffer it returns the count of UTF-16 units needed, and
  // the second call fills exactly that many.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Failure and empty input both give an empty string, so callers cannot tell them apart.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(unsigned long code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and store its address in buf, hence the
  // pointer-to-pointer cast and the LocalFree below.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) out = narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // System messages end in a line break; trimming keeps them fit for one line of output.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  // A code with no system text comes out as "error" followed by its decimal value.
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

// Must run before any other call that can change the thread's last error.
std::string lastErrorText() { return errorText(GetLastError()); }

std::wstring quoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes count double only in front of a quote.
    out.append(ch == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += ch;
  }
  // ...and in front of the closing quote.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring longPathForm(std::wstring path) {
  // CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name) is the
  // lowest of them.
  constexpr std::size_t kShortEnough = MAX_PATH - 12;
  // kShortEnough is 248, so a path of up to 247 characters is returned untouched.
  if (path.size() < kShortEnough) return path;
  auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
               path[1] == L':' && slash(path[2]);
  bool share = path.size() >= 3 && slash(path[0]) && slash(path[1]) && path[2] != L'?' && path[2] != L'.';
  if (!drive && !share) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // An n at or above the buffer size means the second call wanted more room than the first
  // reported, so the original path is kept.
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  // Example: \\server\share\x becomes \\?\UNC\server\share\x, while C:\x becomes \\?\C:\x below.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace vd::win
