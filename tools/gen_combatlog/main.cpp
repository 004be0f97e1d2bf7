// gen-combatlog OUT [--size N[K|M|G]] [--seed N] [--filler N] [--runs N] [--crlf]
// Writes a deterministic synthetic combat log to OUT and prints what a scan
// of it should find, as JSON.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "tools/gen_combatlog/combatlog_gen.h"

namespace {

// Takes decimal digits with an optional single K, M or G suffix in binary multiples: "64K" gives
// 65536 and "2M" gives 2097152. Any other suffix, lowercase included, or missing leading digits
// fails.
bool parseSize(const std::string& s, std::uint64_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str()) return false;
  std::string unit(end);
  std::uint64_t mul = unit.empty() ? 1 : unit == "K" ? 1ull << 10 : unit == "M" ? 1ull << 20 : unit == "G" ? 1ull << 30 : 0;
  if (mul == 0) return false;
  out = v * mul;
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: gen-combatlog OUT [--size N[K|M|G]] [--seed N] [--filler N] [--runs N] [--crlf]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vd::gen::CombatLogPlan plan;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given without a value falls through to the usage branch.
    bool hasValue = i + 1 < argc;
    if (a == "--crlf") {
      plan.crlf = true;
    } else if (a == "--size" && hasValue) {
      if (!parseSize(argv[++i], plan.bytes)) return usage();
    } else if (a == "--seed" && hasValue) {
      // --seed, --filler and --runs are not checked: text that does not parse reads as 0.
      plan.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--filler" && hasValue) {
      plan.fillerPerEncounter = std::atoi(argv[++i]);
    } else if (a == "--runs" && hasValue) {
      plan.runs = std::atoi(argv[++i]);
    } else if (!a.starts_with("--") && out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  // OUT is required; options alone give usage.
  if (out.empty()) return usage();
  auto sum = vd::gen::writeCombatLog(out, plan);
  if (!sum) {
    std::fprintf(stderr, "gen-combatlog: cannot write %s\n", out.c_str());
    return 1;
  }
  // The JSON carries each summary field under its own name.
  vd::Json j{{"bytes", sum->bytes},   {"lines", sum->lines},   {"places", sum->places},
             {"kills", sum->kills},   {"encounterEnds", sum->encounterEnds}};
  std::puts(vd::jsonEncode(j).c_str());
  return 0;
}
