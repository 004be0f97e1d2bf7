#!/usr/bin/env bash
# parseSV against the Lua 5.4 interpreter loading the same generated files
# (time and peak memory from /usr/bin/time), then the Google benchmarks.
#   bench/savedvars/run.sh [build dir]    (configured with -DVD_BUILD_BENCH=ON;
#                                          Release gives the figures that count)
set -euo pipefail
build="${1:-build-sv/release}"
ninja -C "$build" -j2 sv_bench gen_sv >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
best() {  # best of three runs by CPU time: "elapsed peakKiB cpuSeconds"
  local b="" out
  for _ in 1 2 3; do
    out=$( { /usr/bin/time -f "%e %M %U %S" "$@" >/dev/null; } 2>&1 | tail -1 | awk '{print $1, $2, $3 + $4}')
    if [ -z "$b" ] || awk -v a="$out" -v b="$b" 'BEGIN{split(a,x," ");split(b,y," ");exit !(x[3]<y[3])}'; then b="$out"; fi
  done
  echo "$b"
}
printf '%-8s %-10s %12s %12s %14s\n' size reader "elapsed s" "CPU s" "peak RSS MiB"
for mib in 10 50; do
  f="$work/sv$mib.lua"
  "$build/bin/gen_sv" $((mib * 1048576)) "$f"
  size=$(stat -c %s "$f")
  for who in parseSV lua5.4; do
    if [ "$who" = parseSV ]; then r=$(best "$build/bin/sv_bench" parse "$f"); else r=$(best lua5.4 -e "dofile('$f')"); fi
    set -- $r
    printf '%-8s %-10s %12s %12s %14.1f\n' "$((size / 1048576))MiB" "$who" "$1" "$3" "$(awk -v k="$2" 'BEGIN{print k/1024}')"
  done
  if [ "$mib" = 10 ] && command -v strace >/dev/null; then
    strace -f -o "$work/trace" -e trace=openat,read,stat,newfstatat,statx "$build/bin/sv_bench" cached "$f" 1000 >/dev/null
    echo "loadSessions x1000 on the unchanged 10 MiB file, system calls naming or reading it:"
    echo "  metadata reads: $(grep -cE '(stat|statx|newfstatat)\(.*'"$f" "$work/trace")," \
         "opens: $(grep -c "openat(.*$f" "$work/trace")"
  fi
done
"$build/bin/sv_bench" --benchmark_min_time=0.2
