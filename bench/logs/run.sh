#!/usr/bin/env bash
# The logs benchmarks: scanLogInfo against grep on a 1 GiB synthetic log from
# a warm page cache, then the log list over 300 cached logs, then a log with
# many zone names and the cache of a growing log.
#   bench/logs/run.sh [build dir]   (a Release build configured with
#                                    -DVD_BUILD_BENCH=ON gives the figures that count)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-logs/release}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_BENCH=ON -DVD_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 scan_vs_grep loglist_bench many_places >/dev/null
"$build/bin/scan_vs_grep" --size 1G --reps 5
"$build/bin/loglist_bench" --benchmark_min_time=0.5
"$build/bin/many_places"
