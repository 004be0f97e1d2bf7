/*
 * Builds a page URL from the server origin and a path, but only for a path made of plain URL
 * characters whose joined URL keeps the server's origin; anything else is refused with the path
 * quoted.
 */
#include "server/page_url.h"

#include "core/format.h"
#include "server/http.h"

namespace vd {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool pathOK(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  static constexpr std::string_view kPlain = "-._~!$&'()*+,;=:/";
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    // Any doubled slash is refused. Each % must be followed by two hex digits: "%2F" passes, while
    // "%2" or "%zz" fails.
    if (c == '/' && i + 1 < p.size() && p[i + 1] == '/') return false;
    if (c == '%') {
      if (i + 2 >= p.size() || !isHex(p[i + 1]) || !isHex(p[i + 2])) return false;
      i += 2;
      continue;
    }
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kPlain.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

Result<std::string> pageUrl(const std::string& server, std::string_view path) {
  auto refused = [&] { return fail(format("open: path refused: %q", {std::string(path)})); };
  if (!pathOK(path)) return refused();
  std::string url = server + std::string(path);
  std::string home = urlOrigin(server);
  // Origins are compared as urlOrigin writes them, with the port spelled out and the host in lower
  // case; a server URL that does not parse refuses every path.
  if (home.empty() || urlOrigin(url) != home) return refused();
  return url;
}

}  // namespace vd
