#!/usr/bin/env bash
# The first paint of the page after a show from the tray, under a private X
# server and session bus, seen from outside: the program started with --tray
# into the tray host (tests/gui/tray_host.py), its page let go while hidden,
# then shown by the host's left click or a second start; the time from the
# click until the screen shows the main view (bench/rest/paint.py). Beside it
# a cold start of the program to its first paint. Signed in, offline, on the
# main view, as bench/rest/run.sh's "main". Prints one table row.
#   bench/rest/paint.sh [build dir] [repetitions]
# PAINT_KEEP=DIR keeps the settled screens and the program's log there;
# REST_DETAIL=1 lists each measurement. Extra environment passes on
# to the program, as in bench/rest/run.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
reps="${2:-5}"
bin="$PWD/$build/bin/valdrake-uploader"
[ -x "$bin" ] || ninja -C "$build" -j2 valdrake-uploader >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/data" "$tmp/out"
# Signed in with a server that never answers: the main view, offline.
echo '{"user": "Demo", "key": "k1", "server": "https://127.0.0.1:9", "uploaded": {}, "tray": true}' \
  >"$tmp/data/config.json"
cp bench/rest/paint.py tests/gui/tray_host.py "$tmp/"
cat >"$tmp/inner.sh" <<'INNER'
set -u
bin=$1 tmp=$2 reps=$3
# The system's Python, which has the GObject bindings.
/usr/bin/python3 "$tmp/tray_host.py" "$tmp/out/host.log" >/dev/null 2>&1 &
host=$!
for _ in $(seq 100); do grep -q '"ready"' "$tmp/out/host.log" 2>/dev/null && break; sleep 0.1; done
grep -q '"ready"' "$tmp/out/host.log" 2>/dev/null || { echo "no tray host" >&2; kill "$host"; exit 1; }
/usr/bin/python3 "$tmp/paint.py" "$bin" "$tmp/out/host.log" "$reps"
kill "$host" 2>/dev/null
wait "$host" 2>/dev/null
exit 0
INNER

HOME=$tmp XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/.config VALDRAKE_DATA_DIR=$tmp/data LANG=C.UTF-8 \
  xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' dbus-run-session --config-file="$PWD/tests/support/session-bus.conf" -- \
  bash "$tmp/inner.sh" "$bin" "$tmp" "$reps" 2>/dev/null | grep "^PAINT" >"$tmp/paint" || true
[ -n "${PAINT_KEEP:-}" ] && mkdir -p "$PAINT_KEEP" && cp "$tmp"/out/*.png "$tmp"/data/*.log "$PAINT_KEEP"/ 2>/dev/null
[ -n "${REST_DETAIL:-}" ] && cat "$tmp/paint" >&2
# Median and maximum of one way's first paints, in ms; "-" for none.
stat() {
  awk -v w="$1" '$2 == w && $3 != "-" {print $3}' "$tmp/paint" | sort -n |
    awk '{v[NR] = $1} END {if (!NR) {print "- -"; exit} print v[int((NR + 1) / 2)], v[NR]}'
}
read -r shown_med shown_max < <(awk '($2 == "activate" || $2 == "second") && $3 != "-" {print $3}' "$tmp/paint" |
  sort -n | awk '{v[NR] = $1} END {if (!NR) {print "- -"; exit} print v[int((NR + 1) / 2)], v[NR]}')
read -r act_med act_max < <(stat activate)
read -r sec_med sec_max < <(stat second)
read -r cold_med cold_max < <(stat cold)
failed=$(awk '$3 == "-"' "$tmp/paint" | wc -l)
ratio=$(awk -v a="$shown_med" -v b="$cold_med" 'BEGIN{if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2fx", a / b}')
page=$(git log -1 --format=%h -- ui/index.html 2>/dev/null || echo "?")
printf 'ROW\tfirst paint after a show from the tray, page let go while hidden, page %s, under Xvfb (%s runs each)\tmedian %s ms, max %s ms from the click (tray click %s/%s ms, second start %s/%s ms)%s; goal <= 1000 ms\tcold start to first paint: median %s ms, max %s ms\t%s\t-\n' \
  "$page" "$reps" "$shown_med" "$shown_max" "$act_med" "$act_max" "$sec_med" "$sec_max" \
  "$([ "$failed" -gt 0 ] && echo ", $failed without a paint")" "$cold_med" "$cold_max" "$ratio"
