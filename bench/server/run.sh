#!/usr/bin/env bash
# The upload benchmark: a 1 GiB synthetic log to the stand-in server, beside gzip -6.
#   bench/server/run.sh [build dir] [size]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_BENCH=ON -DVD_BUILD_TESTS=ON >/dev/null
fi
ninja -C "$build" -j2 upload_bench valdrake-standin gen-combatlog >/dev/null
"$build/bin/upload_bench" --size "${2:-1G}"
