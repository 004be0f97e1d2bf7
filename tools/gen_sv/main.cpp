// gen_sv <bytes> <output file> [seed]: writes a game-style SavedVariables file.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/files.h"
#include "tools/gen_sv/gen_sv.h"

int main(int argc, char** argv) {
  std::size_t bytes = 0;
  std::uint64_t seed = 1;
  // Parses the whole string as a decimal number; trailing characters or overflow reject it, so
  // "10k" is a usage error.
  auto num = [](std::string_view s, auto& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  if (argc < 3 || !num(argv[1], bytes) || (argc > 3 && !num(argv[3], seed))) {
    std::fprintf(stderr, "usage: gen_sv <bytes> <output file> [seed]\n");
    return 2;
  }
  // replaceFile writes the whole generated text with mode 0644, and its error text is printed on
  // failure.
  if (vd::Error e = vd::replaceFile(argv[2], vd::gen::savedVariables(bytes, seed), 0644)) {
    std::fprintf(stderr, "gen_sv: %s\n", e.text().c_str());
    return 1;
  }
  return 0;
}
