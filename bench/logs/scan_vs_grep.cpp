// Combat log scan speed against `grep -c -F '  ENCOUNTER_END,'` on the same
// file from a warm page cache, in one run, with the scanner's peak memory.
//   scan_vs_grep [--file LOG | --size N[M|G]] [--reps N] [--keep]
// Without --file it writes a synthetic log (default 1 GiB) to $TMPDIR first.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "logs/scanner.h"
#include "tools/gen_combatlog/combatlog_gen.h"

// posix_spawnp hands this process's environment to grep, so grep runs under the same locale and
// PATH settings as the benchmark.
extern char** environ;

namespace {

using Sec = std::chrono::duration<double>;

// "VmHWM" / "VmRSS" of this process in KiB.
long statusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size() + 1);
  // -1 when the file cannot be read or has no such field.
  return -1;
}

// Resets the peak resident size to the present one.
void resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  // Writing 5 to clear_refs makes the kernel set VmHWM back to the current VmRSS, so a later VmHWM
  // read covers only what follows.
  f << "5";
}

// Runs grep and returns its count, or -1.
long grepCount(const std::string& file) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, the pipe's write end becomes stdout and the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string grep = "grep", c = "-c", f = "-F", pat = "  ENCOUNTER_END,", path = file;
  char* argv[] = {grep.data(), c.data(), f.data(), pat.data(), path.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "grep", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end, so the read loop below sees end of file once grep exits.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // The count comes from grep's output, not its exit status, so a file with no matches still gives
  // 0 rather than -1.
  waitpid(pid, &status, 0);
  // Output that is empty, for example when grep ran but failed before printing, reads as -1.
  return text.empty() ? -1 : std::atol(text.c_str());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this takes the upper of the two middle values: four times give index 2. The
  // vector is never empty because reps is at least 1.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::uint64_t size = 1ull << 30;
  int reps = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--file" && i + 1 < argc) {
      file = argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      char* end = nullptr;
      // "512M" parses as 512 and becomes 512 << 20 bytes. Any other suffix leaves the number as a
      // byte count.
      size = std::strtoull(argv[++i], &end, 10);
      if (*end == 'M') size <<= 20;
      if (*end == 'G') size <<= 30;
    } else if (a == "--reps" && i + 1 < argc) {
      // Clamped to at least one run, so both median and min_element always have an element.
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: scan_vs_grep [--file LOG | --size N[M|G]] [--reps N] [--keep]\n");
      return 2;
    }
  }

  std::optional<vd::gen::CombatLogSummary> sum;
  bool made = false;
  if (file.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // The process id in the name keeps concurrent runs from writing the same file.
    file = std::string(tmp && *tmp ? tmp : "/tmp") + "/vd-bench-combatlog-" + std::to_string(getpid()) + ".txt";
    std::printf("writing %.2f GiB synthetic log to %s ...\n", static_cast<double>(size) / (1 << 30), file.c_str());
    std::fflush(stdout);
    // A fixed seed gives the same log for the same size. The returned summary is checked against
    // the scan further down.
    sum = vd::gen::writeCombatLog(file, {.seed = 42, .bytes = size, .runs = 3});
    if (!sum) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    made = true;
  }

  // Warm the page cache with one untimed pass of each.
  long greps = grepCount(file);
  vd::LogRead warm = vd::readLogInfo(file);
  // A scan that stopped early or a failed grep ends the run before anything is timed.
  if (!warm.complete || greps < 0) {
    std::fprintf(stderr, "warm-up failed (scan complete %d, grep %ld)\n", warm.complete, greps);
    return 1;
  }
  std::uint64_t bytes = 0;
  // bytes stays 0 if the file cannot be opened, which turns the throughput figures into zeros.
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes = static_cast<std::uint64_t>(std::ftell(f));
    std::fclose(f);
  }

  std::vector<double> tScan, tGrep;
  long rssBefore = statusKiB("VmRSS");
  // The peak is reset after the warm-up, so VmHWM reflects the timed scans. grep runs as a child
  // process and never adds to it.
  resetPeak();
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    vd::LogRead got = vd::readLogInfo(file);
    auto t1 = std::chrono::steady_clock::now();
    long g = grepCount(file);
    auto t2 = std::chrono::steady_clock::now();
    // Every timed run must give the same scan info and grep count as the warm-up, or the timings
    // are discarded.
    if (got.info != warm.info || g != greps) {
      std::fprintf(stderr, "results differ between runs\n");
      return 1;
    }
    tScan.push_back(Sec(t1 - t0).count());
    tGrep.push_back(Sec(t2 - t1).count());
  }
  long peak = statusKiB("VmHWM");

  double gib = static_cast<double>(bytes) / (1 << 30);
  double ms = median(tScan), mg = median(tGrep);
  std::printf("file            %.3f GiB, %zu places, %d kills, grep count %ld\n", gib, warm.info.places.size(),
              warm.info.kills, greps);
  // Only a generated log has a summary to compare against.
  if (sum && (sum->kills != warm.info.kills || sum->encounterEnds != greps || sum->places != warm.info.places))
    std::printf("MISMATCH with the generator: kills %d, encounter ends %d\n", sum->kills, sum->encounterEnds);
  std::printf("scanLogInfo     median %.3f s  best %.3f s  %.2f GiB/s\n", ms, *std::min_element(tScan.begin(), tScan.end()),
              gib / ms);
  std::printf("grep -c -F      median %.3f s  best %.3f s  %.2f GiB/s\n", mg, *std::min_element(tGrep.begin(), tGrep.end()),
              gib / mg);
  std::printf("ratio scan/grep %.2f (median of %d runs)\n", ms / mg, reps);
  std::printf("memory          RSS before %ld KiB, peak during scans %ld KiB (+%ld KiB)\n", rssBefore, peak,
              peak - rssBefore);
  // One row for bench/run.sh's table: the best runs side by side, since a
  // shared machine only ever adds time.
  double bs = *std::min_element(tScan.begin(), tScan.end()), bg = *std::min_element(tGrep.begin(), tGrep.end());
  std::printf("ROW\tcombat log scan, %.2f GiB\t%.2f GiB/s\tgrep -c -F %.2f GiB/s\t%.2fx\t+%.1f MiB\n", gib, gib / bs,
              gib / bg, bg / bs, static_cast<double>(peak - rssBefore) / 1024);
  // The benchmark removes only a file it wrote itself, and only without --keep.
  if (made && !keep) std::remove(file.c_str());
  return 0;
}
