#!/usr/bin/env bash
# From a release to a player's machine: release n+1 of this tree, made by
# scripts/release.sh with the test key into a folder the stand-in serves; a
# portable copy of build n (the test build, which trusts the test key) finds
# it, verifies it, replaces itself and starts as n+1; a copy of build n
# installed by cmake --install (the package manager's layout) only tells that
# n+1 is available and downloads nothing.
#   release_e2e.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$(dirname "$0")/../..")
# Inside the build folder: the release's own builds then sit at the same
# depth as the normal build and the compiler cache serves them.
work=$build/e2e
rm -rf "$work"
mkdir -p "$work/out" "$work/ca"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for exe in "$work/portable/valdrake-uploader" "$work/prefix/bin/valdrake-uploader"; do
    for d in /proc/[0-9]*; do
      [ "$(readlink "$d/exe" 2>/dev/null)" = "$exe" ] && kill -9 "${d#/proc/}" 2>/dev/null || true
    done
  done
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
t0=$SECONDS

next=$(bash "$src/tests/packaging/next_release.sh" "$src" "$work" "$work/out")
echo "release $next made in $((SECONDS - t0)) s"
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); e=m["uploaderLinux"]; assert e["version"]==sys.argv[2] and len(e["sha256"])==64 and e["size"]>0 and e["sig"] and e["url"].startswith("/updates/"), m' \
  "$work/out/manifest.json" "$next" || fail "the manifest: $(cat "$work/out/manifest.json")"

bash "$src/scripts/make-test-ca.sh" "$work/ca" >/dev/null
"$build/bin/valdrake-standin" --port 0 --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --updates-dir "$work/out" >"$work/standin.out" 2>"$work/standin.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/standin.out" ] && break; sleep 0.1; done
origin=$(head -1 "$work/standin.out")
[ -n "$origin" ] || fail "the stand-in did not start: $(cat "$work/standin.log")"
export CURL_CA_BUNDLE=$work/ca/ca.pem SSL_CERT_FILE=$work/ca/ca.pem

# Build n, portable.
mkdir -p "$work/portable/ValdrakeUploader-data" "$work/run1" "$work/home1"
chmod 700 "$work/run1"
cp "$build/bin/valdrake-uploader-testkey" "$work/portable/valdrake-uploader"
objcopy --strip-debug "$work/portable/valdrake-uploader"
: >"$work/portable/portable.txt"
printf '{"server": "%s", "noAddonUpdate": true}\n' "$origin" >"$work/portable/ValdrakeUploader-data/config.json"
# Build n, installed.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/pkgdata" "$work/run2" "$work/home2"
chmod 700 "$work/run2"
printf '{"server": "%s", "noAddonUpdate": true}\n' "$origin" >"$work/pkgdata/config.json"

XDG_RUNTIME_DIR=$work/run1 HOME=$work/home1 "$work/portable/valdrake-uploader" >"$work/portable.out" 2>&1 &
pids+=($!)
XDG_RUNTIME_DIR=$work/run2 HOME=$work/home2 VALDRAKE_DATA_DIR=$work/pkgdata \
  "$work/prefix/bin/valdrake-uploader" >"$work/installed.out" 2>&1 &
pids+=($!)

plog=$work/portable/ValdrakeUploader-data/uploader.log ilog=$work/pkgdata/uploader.log
# The first update pass comes 20 s after start.
for _ in $(seq 900); do
  grep -q "verzió: ValdrakeUploader/$next " "$plog" 2>/dev/null && grep -q "változata elérhető" "$ilog" 2>/dev/null && break
  sleep 0.2
done
grep -q "frissítve: 1.0 -> $next, újraindulás" "$plog" || fail "no self-update: $(cat "$plog")"
grep -q "verzió: ValdrakeUploader/$next " "$plog" || fail "the new build did not start: $(cat "$plog")"
cmp -s "$work/portable/valdrake-uploader" "$work/out/valdrake-uploader-$next-linux-x86_64" \
  || fail "the program file is not the released one"
grep -q "a feltöltő $next változata elérhető: a csomagkezelő frissíti" "$ilog" || fail "installed copy: $(cat "$ilog")"
downloads=$(grep -c "GET /updates/" "$work/standin.log" || true)
[ "$downloads" = 1 ] || fail "expected one download (the portable copy's), saw $downloads: $(cat "$work/standin.log")"
echo "portable copy updated to $next; installed copy told of it; $((SECONDS - t0)) s in all"
# The release's copy of the tree and its builds (some 300 MB); the logs stay.
rm -rf "$work/repo"
