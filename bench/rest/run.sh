#!/usr/bin/env bash
# The program at rest with its page, under a private X server and session
# bus: the proportional set size (PSS) of its whole process tree and its CPU
# use over a quiet stretch between the loop ticks. Prints one table row.
#   bench/rest/run.sh [build dir] [settle seconds] [window seconds]
# Extra environment (for example WEBKIT_DISABLE_COMPOSITING_MODE=1) passes on
# to the program, so a lever can be tried without a rebuild.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
settle="${2:-20}"
window="${3:-20}"
bin="$PWD/$build/bin/valdrake-uploader"
[ -x "$bin" ] || ninja -C "$build" -j2 valdrake-uploader >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run"

cat >"$tmp/inner.sh" <<'INNER'
set -u
bin=$1 settle=$2 window=$3
"$bin" >/dev/null 2>&1 &
app=$!
tree() {  # the program and every process under it
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
ticks() {  # utime + stime of the tree, in clock ticks
  local t=0 p
  for p in $(tree "$app"); do
    t=$((t + $(awk '{print $14 + $15}' /proc/"$p"/stat 2>/dev/null || echo 0)))
  done
  echo "$t"
}
sleep "$settle"
t0=$(ticks)
sleep "$window"
t1=$(ticks)
total=0 own=0 parts=""
for p in $(tree "$app"); do
  kib=$(awk '/^Pss:/{print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  own=$((own + $(awk '/^Anonymous:/{print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)))
  name=$(tr -d '\0' </proc/"$p"/comm 2>/dev/null || echo "?")
  total=$((total + kib))
  parts="$parts${parts:+, }$name $((kib * 1024 / 1000000))"
done
hz=$(getconf CLK_TCK)
echo "RESULT $total $own $((t1 - t0)) $hz $window $parts"
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
exit 0
INNER

out=$(HOME=$tmp XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/.config VALDRAKE_DATA_DIR=$tmp/data LANG=C.UTF-8 \
  xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' dbus-run-session -- \
  bash "$tmp/inner.sh" "$bin" "$settle" "$window" 2>/dev/null | grep "^RESULT")
read -r _ kib own ticks hz secs parts <<<"$out"
page=$(git log -1 --format=%h -- ui/index.html 2>/dev/null || echo "?")
# PSS shares each library page among every process on the machine that maps
# it, so it moves by tens of MB with what else runs (another WebKit program
# lowers it); the anonymous memory (heaps, script engine) does not. On a
# machine where nothing else maps WebKit the PSS is at its highest.
printf 'ROW\tthe program at rest, page %s, under Xvfb\t%.0f MB PSS (%s MB), %.0f MB anonymous; CPU %.2f %%\tgoal <= 150 MB PSS, CPU ~0\t-\t%.0f MB PSS\n' \
  "$page" "$(awk -v k="$kib" 'BEGIN{print k * 1024 / 1e6}')" "$parts" "$(awk -v k="$own" 'BEGIN{print k * 1024 / 1e6}')" \
  "$(awk -v t="$ticks" -v h="$hz" -v s="$secs" 'BEGIN{print 100 * t / h / s}')" \
  "$(awk -v k="$kib" 'BEGIN{print k * 1024 / 1e6}')"
