#!/usr/bin/env bash
# The upload's gzip stream of the Windows build under Wine beside the Linux
# build's and `gzip -6`, over one generated log in one run, best of REPS
# interleaved runs; and whether both builds wrote the same bytes. Prints
# ROW lines for bench/run.sh. The Windows tree (Release, the stream program
# alone) is made in build-winbench unless VD_WINBENCH_BUILD names another.
#   bench/server/windows.sh [linux build dir] [size] [reps]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench} size=${2:-512M} reps=${3:-3}
winbuild=${VD_WINBENCH_BUILD:-build-winbench}
if [ ! -f "$winbuild/build.ninja" ]; then
  deps=$(bash scripts/windows-deps.sh)
  deflate=$(bash scripts/windows-libdeflate.sh)
  cmake -S . -B "$winbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVD_WINDEPS="$deps" \
    -DVD_WINDEPS_DEFLATE="$deflate" -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_BENCH=ON -DVD_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$winbuild" -j2 gzip_stream >/dev/null
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_BENCH=ON -DVD_BUILD_TESTS=ON >/dev/null
fi
ninja -C "$build" -j2 gzip_stream gen-combatlog >/dev/null

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'timeout 60 wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
log=$work/WoWCombatLog.txt
"$build/bin/gen-combatlog" "$log" --size "$size" >/dev/null
echo "  starting a Wine prefix ..." >&2
timeout 600 wineboot -i >/dev/null 2>&1
winlog=$(winepath -w "$log") winout=$(winepath -w "$work/windows.gz")
cat "$log" >/dev/null

best() { awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a < b) ? a : b}'; }
ref="" lin="" win="" refbytes=0 linbytes=0 winbytes=0 inbytes=0 compressor=""
for _ in $(seq "$reps"); do
  t0=$(date +%s.%N)
  gzip -6 -c "$log" >"$work/ref.gz"
  ref=$(best "$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN{print b - a}')" "$ref")
  refbytes=$(stat -c %s "$work/ref.gz")
  read -r compressor s inbytes linbytes < <("$build/bin/gzip_stream" "$log" "$work/linux.gz")
  lin=$(best "$s" "$lin")
  read -r wcomp s _ winbytes < <(wine "$winbuild/bin/gzip_stream.exe" "$winlog" "$winout" | tr -d '\r')
  win=$(best "$s" "$win")
done
same="the same bytes as the Linux build's"
cmp -s "$work/linux.gz" "$work/windows.gz" || same="NOT the Linux build's bytes"
awk -v ref="$ref" -v lin="$lin" -v win="$win" -v rb="$refbytes" -v lb="$linbytes" -v wb="$winbytes" -v ib="$inbytes" \
  -v lc="$compressor" -v wc="$wcomp" -v same="$same" 'BEGIN{
  mib = ib / 1048576
  printf "ROW\tupload gzip stream, Linux build (%s), %.0f MiB\t%.0f MiB/s, %.1f %% of gzip -6 size\tgzip -6 %.0f MiB/s\t%.2fx\t-\n",
    lc, mib, mib / lin, 100 * lb / rb, mib / ref, ref / lin
  printf "ROW\tupload gzip stream, Windows build under Wine (%s), %.0f MiB\t%.0f MiB/s, %.1f %% of gzip -6 size, %s\tgzip -6 %.0f MiB/s\t%.2fx\t-\n",
    wc, mib, mib / win, 100 * wb / rb, same, mib / ref, ref / win }'
