#!/usr/bin/env bash
# The program at rest with its page, under a private X server and session
# bus: the proportional set size (PSS) of its whole process tree and its CPU
# use over a quiet stretch between the loop ticks. Prints one table row.
#   bench/rest/run.sh [build dir] [settle seconds] [window seconds] [login|main|hidden]
# The page rests on the sign-in form (a fresh start, caret in the first field)
# or on the main view (signed in, offline, no game folder); "hidden" is the
# main view's program started with --tray into a tray host on the private bus
# (tests/gui/tray_host.py), its window never shown. Beside the PSS it
# gives the tree's resident pages each counted once (when run as root), which
# does not move with other programs on the machine, and its wakeups (context
# switches of all its threads) per second. REST_DETAIL=1 adds the 25 largest
# mappings to standard error (REST_DETAIL=N the N largest). Extra environment (for example
# WEBKIT_DISABLE_COMPOSITING_MODE=1) passes on to the program, so a lever can
# be tried without a rebuild.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
settle="${2:-20}"
window="${3:-20}"
view="${4:-login}"
# Hidden, the window lets its page go after 30 s and gives back the memory the
# page held in two passes, the last 20 s after the first: the quiet stretch
# starts after that.
if [ "$view" = hidden ] && [ "$settle" -lt 60 ]; then settle=60; fi
bin="$PWD/$build/bin/valdrake-uploader"
[ -x "$bin" ] || ninja -C "$build" -j2 valdrake-uploader >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/data"
if [ "$view" = main ]; then
  # Signed in with a server that never answers: the main view, offline.
  echo '{"user": "Demo", "key": "k1", "server": "https://127.0.0.1:9", "uploaded": {}}' >"$tmp/data/config.json"
elif [ "$view" = hidden ]; then
  echo '{"user": "Demo", "key": "k1", "server": "https://127.0.0.1:9", "uploaded": {}, "tray": true}' \
    >"$tmp/data/config.json"
fi

cp bench/rest/tree_pages.py tests/gui/tray_host.py "$tmp/"
cat >"$tmp/inner.sh" <<'INNER'
set -u
bin=$1 settle=$2 window=$3 pages=$4 view=$5
out=$(dirname "$pages")
host=""
flags=()
if [ "$view" = hidden ]; then
  # The system's Python, which has the GObject bindings.
  /usr/bin/python3 "$out/tray_host.py" "$out/host.log" >/dev/null 2>&1 &
  host=$!
  for _ in $(seq 100); do grep -q '"ready"' "$out/host.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '"ready"' "$out/host.log" 2>/dev/null || { echo "no tray host" >&2; exit 1; }
  flags=(--tray)
fi
"$bin" "${flags[@]}" >/dev/null 2>&1 &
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
wakeups() {  # "thread switches" for every thread in the tree
  local p t
  for p in $(tree "$app"); do
    for t in /proc/"$p"/task/*; do
      awk -v t="${t##*/}" '/ctxt_switches/{s += $2} END{print t, s + 0}' "$t"/status 2>/dev/null
    done
  done
}
sleep "$settle"
t0=$(ticks)
wakeups >"$out/w0"
sleep "$window"
t1=$(ticks)
wakeups >"$out/w1"
# A thread that ended in between drops out; one that started counts whole.
woke=$(awk 'NR == FNR {n0[$1] = $2; next} {d += $2 - n0[$1]} END{print d + 0}' "$out/w0" "$out/w1")
total=0 own=0 parts=""
for p in $(tree "$app"); do
  kib=$(awk '/^Pss:/{print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  own=$((own + $(awk '/^Anonymous:/{print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)))
  name=$(tr -d '\0' </proc/"$p"/comm 2>/dev/null || echo "?")
  total=$((total + kib))
  parts="$parts${parts:+, }$name $((kib * 1024 / 1000000))"
done
hz=$(getconf CLK_TCK)
top=${REST_DETAIL:-}
[[ "$top" =~ ^[0-9]+$ && "$top" -gt 1 ]] || top=25
once=$(python3 "$pages" $(tree "$app") ${REST_DETAIL:+--top "$top"} 2>/dev/null)
[ -n "${REST_DETAIL:-}" ] && echo "$once" | sed 1d >"$out/detail"
once=$(echo "$once" | awk '/^PAGES/{print $2}')
# REST_SHOT=FILE.png keeps a picture of the screen as it rested.
[ -n "${REST_SHOT:-}" ] && import -window root "$REST_SHOT" 2>/dev/null
echo "RESULT $total $own ${once:--} $((t1 - t0)) $woke $hz $window $parts"
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ -n "$host" ] && kill "$host" 2>/dev/null
exit 0
INNER

out=$(HOME=$tmp XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/.config VALDRAKE_DATA_DIR=$tmp/data LANG=C.UTF-8 \
  xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' dbus-run-session --config-file="$PWD/tests/support/session-bus.conf" -- \
  bash "$tmp/inner.sh" "$bin" "$settle" "$window" "$tmp/tree_pages.py" "$view" 2>/dev/null | grep "^RESULT")
[ -f "$tmp/detail" ] && cat "$tmp/detail" >&2
read -r _ kib own once ticks wakes hz secs parts <<<"$out"
page=$(git log -1 --format=%h -- ui/index.html 2>/dev/null || echo "?")
# PSS shares each library page among every process on the machine that maps
# it, so it moves by tens of MB with what else runs (another WebKit program
# lowers it); the anonymous memory (heaps, script engine) does not. On a
# machine where nothing else maps WebKit the PSS is at its highest.
mb() { [ "$1" = - ] && echo "-" || awk -v k="$1" 'BEGIN{printf "%.0f", k * 1024 / 1e6}'; }
if [ "$view" = hidden ]; then
  goal="goal <= 40 MB pages counted once, no wakeups between the loop's ticks"
else
  goal="goal <= 150 MB pages counted once, CPU ~0"
fi
printf 'ROW\tthe program at rest (%s view), page %s, under Xvfb\t%s MB PSS (%s MB), %s MB pages counted once, %s MB anonymous; CPU %.2f %%, %.1f wakeups/s\t%s\t-\t%s MB PSS\n' \
  "$view" "$page" "$(mb "$kib")" "$parts" "$(mb "$once")" "$(mb "$own")" \
  "$(awk -v t="$ticks" -v h="$hz" -v s="$secs" 'BEGIN{print 100 * t / h / s}')" \
  "$(awk -v w="$wakes" -v s="$secs" 'BEGIN{print w / s}')" "$goal" "$(mb "$kib")"
