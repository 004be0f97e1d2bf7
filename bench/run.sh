#!/usr/bin/env bash
# Every benchmark in one run, each beside its reference measured in the same
# run, gathered into one table. Builds a Release tree first. --before names
# the bin folder of an earlier tree's Release build (e.g. a copy of
# build-bench/bin made before a change): its cold-process rows are measured
# in the same run beside this tree's.
#   bash bench/run.sh [--log-size 512M] [--sv-size 50M] [--upload-size 512M]
#                     [--reps 5] [--build DIR] [--before DIR] [--no-rest] [--no-windows]
# The Windows rows (the upload stream of the Windows build under Wine) come
# from bench/server/windows.sh, which makes its own Release tree.
# Sizes take a K, M or G suffix. The machine may be shared: the figures that
# count are the ratios, each taken from the best of interleaved runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

log_size=512M sv_size=50M upload_size=512M reps=5 build=build-bench rest=1 before="" windows=1
while [ $# -gt 0 ]; do
  case $1 in
    --log-size) log_size=$2; shift 2 ;;
    --sv-size) sv_size=$2; shift 2 ;;
    --upload-size) upload_size=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --no-rest) rest=0; shift ;;
    --no-windows) windows=0; shift ;;
    *) echo "usage: bench/run.sh [--log-size N] [--sv-size N] [--upload-size N] [--reps N] [--build DIR] [--before DIR] [--no-rest] [--no-windows]" >&2
       exit 2 ;;
  esac
done

bytes() {  # 50M -> 52428800
  local n=${1%[KMGkmg]} u=${1: -1}
  case $u in K|k) echo $((n << 10)) ;; M|m) echo $((n << 20)) ;; G|g) echo $((n << 30)) ;; *) echo "$1" ;; esac
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_BENCH=ON -DVD_BUILD_TESTS=ON \
    "${launcher[@]}" >/dev/null
fi
echo "building the Release tree in $build ..." >&2
ninja -C "$build" -j2 scan_vs_grep loglist_bench sv_bench gen_sv upload_bench valdrake-standin gen-combatlog \
  valdrake-uploader valdrake-headless >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=$work/rows
: >"$rows"

# Rows come from the programs as "ROW<tab>work<tab>ours<tab>reference<tab>ratio<tab>memory".
collect() { tee -a "$work/raw" | sed -n 's/^ROW\t//p' >>"$rows"; }

echo "combat log scan ..." >&2
TMPDIR=$work "$build/bin/scan_vs_grep" --size "$log_size" --reps "$reps" | collect

echo "upload ..." >&2
"$build/bin/upload_bench" --size "$upload_size" --dir "$work" --reps 2 | collect
rm -f "$work"/WoWCombatLog-*.txt

if [ "$windows" = 1 ] && command -v wine >/dev/null; then
  echo "upload stream, Windows build under Wine ..." >&2
  TMPDIR=$work bash "$root/bench/server/windows.sh" "$build" "$upload_size" 3 | collect ||
    echo "Windows upload stream: measurement failed" >&2
fi

echo "SavedVariables parse ..." >&2
sv=$work/sv.lua
"$build/bin/gen_sv" "$(bytes "$sv_size")" "$sv"
svbytes=$(stat -c %s "$sv")
cat "$sv" >/dev/null
# CPU seconds and peak RSS in KiB of one run.
measure() { { /usr/bin/time -f "%U %S %M" "$@" >/dev/null; } 2>&1 | tail -1 | awk '{print $1 + $2, $3}'; }
best_ours="" best_lua="" mem_ours=0 mem_lua=0
for _ in $(seq "$reps"); do
  read -r c m < <(measure "$build/bin/sv_bench" parse "$sv")
  if [ -z "$best_ours" ] || awk -v a="$c" -v b="$best_ours" 'BEGIN{exit !(a < b)}'; then best_ours=$c; fi
  mem_ours=$m
  read -r c m < <(measure lua5.4 -e "dofile('$sv')")
  if [ -z "$best_lua" ] || awk -v a="$c" -v b="$best_lua" 'BEGIN{exit !(a < b)}'; then best_lua=$c; fi
  mem_lua=$m
done
awk -v o="$best_ours" -v l="$best_lua" -v mo="$mem_ours" -v ml="$mem_lua" -v b="$svbytes" 'BEGIN{
  mib = b / 1048576
  printf "SavedVariables read + parse, %.0f MiB\t%.3f s CPU\tlua5.4 dofile %.3f s CPU\t1/%.1f\tpeak %.0f MiB = %.2fx file (lua %.2fx)\n",
    mib, o, l, (o > 0 ? l / o : 0), mo / 1024, mo * 1024 / b, ml * 1024 / b }' >>"$rows"

echo "SavedVariables on the player's path (cold processes) ..." >&2
bash "$root/bench/savedvars/cold.sh" "$build" "$(bytes "$sv_size")" "$reps" "$before" | collect

echo "scan command over cached logs ..." >&2
"$build/bin/loglist_bench" --benchmark_filter='BM_scan_command_cached' --benchmark_format=csv \
  --benchmark_min_time=0.5 2>/dev/null |
  awk -F, '/BM_scan_command_cached\//{split($1, a, "/"); gsub(/"/, "", a[2]);
    printf "scan command, %s cached logs\t%.2f ms CPU\t(goal %s ms)\t-\t-\n", a[2], $4, (a[2] <= 300 ? "< 10" : "< 60")}' \
  >>"$rows"

if [ "$rest" = 1 ] && command -v xvfb-run >/dev/null; then
  echo "the program at rest ..." >&2
  for view in login main hidden; do
    bash "$root/bench/rest/run.sh" "$build" 20 20 "$view" | collect || echo "at rest: measurement failed" >&2
  done
  bash "$root/bench/rest/paint.sh" "$build" 5 | collect || echo "first paint: measurement failed" >&2
fi

echo
printf '| %s | %s | %s | %s | %s |\n' Work "This program" "Reference, same run" Ratio "Peak memory"
printf '|---|---|---|---|---|\n'
while IFS=$'\t' read -r w o r x m; do printf '| %s | %s | %s | %s | %s |\n' "$w" "$o" "$r" "$x" "$m"; done <"$rows"
