#!/usr/bin/env bash
# Runs the program against the stand-in stats server on this machine, with the
# demo game folder (demo/game/_forever_) and the demo accounts (demo/seed.json),
# in a fresh data folder of its own: the user's own settings are not touched.
#
#   scripts/demo.sh [program arguments…]     the window program
#   scripts/demo.sh --headless               the headless driver, calls on standard input
#
# Log in as "Demo" (or demo@valdrake.test) with the password "demo". The stand-in
# prints one line per request on standard error of this script; its admin API
# (tools/standin-server/README.md) stays reachable while the program runs.
# VD_BUILD_DIR picks another build folder (default: build); VD_DEMO_KEEP=1 keeps
# the demo's folder (data folder, uploads, certificates) after the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VD_BUILD_DIR:-$root/build}
program=valdrake-uploader
if [ "${1:-}" = "--headless" ]; then
  program=valdrake-headless
  shift
fi

if [ ! -x "$build/bin/$program" ] || [ ! -x "$build/bin/valdrake-standin" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" -j2 "$program" valdrake-standin
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/valdrake-demo.XXXXXX")
standin_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  if [ "${VD_DEMO_KEEP:-}" = 1 ]; then
    echo "demo: kept $work" >&2
  else
    rm -rf -- "$work"
  fi
}
trap cleanup EXIT

# A copy of the game folder: the program writes into it (people sync).
mkdir -p "$work/game"
cp -R "$root/demo/game/_forever_" "$work/game/"
game=$work/game/_forever_

# The addon writes its times as Unix seconds of the player's clock, and the log
# names carry local time: move the demo's times (written for UTC) into this
# machine's time zone so that the sessions match their logs.
local_epoch() { date -d "$(date -u -d "@$1" '+%Y-%m-%d %H:%M:%S')" +%s; }
sv=$game/WTF/Account/DEMOACCOUNT/SavedVariables/Valdrake.lua
grep -o '\b1[0-9]\{9\}\b' "$sv" | sort -u | while read -r n; do
  sed -i "s/\b$n\b/$(local_epoch "$n")/g" "$sv"
done
# Each log was last written at its end; the account files after the last log.
last=0
while read -r name seconds; do
  stamp=${name#WoWCombatLog-}
  start=$(date -d "20${stamp:4:2}-${stamp:0:2}-${stamp:2:2} ${stamp:7:2}:${stamp:9:2}:${stamp:11:2}" +%s)
  end=$((start + seconds))
  touch -d "@$end" "$game/Logs/$name"
  if [ "$end" -gt "$last" ]; then last=$end; fi
done <<'LOGS'
WoWCombatLog-120626_201502.txt 479
WoWCombatLog-121026_193010.txt 2527
WoWCombatLog-121426_210000.txt 451
WoWCombatLog-121526_180000.txt 259
LOGS
touch -d "@$((last - 86400))" "$game/WTF/Account/ALTACCOUNT/SavedVariables/Valdrake.lua"
touch -d "@$((last + 60))" "$sv" "$game/WTF/Account/DEMOACCOUNT/Forever/Aldric/SavedVariables/Valdrake.lua"

bash "$root/scripts/make-test-ca.sh" "$work/ca"
mkdir -p "$work/server"
"$build/bin/valdrake-standin" --port 0 --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --seed "$root/demo/seed.json" --data-dir "$work/server" >"$work/standin.out" &
standin_pid=$!
origin=
for _ in $(seq 100); do
  origin=$(head -n 1 "$work/standin.out" 2>/dev/null || true)
  [ -n "$origin" ] && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$origin" ]; then
  echo "demo: the stand-in stats server did not start" >&2
  exit 1
fi

# The demo's own data folder names the stand-in and the demo game folder.
json_text() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
mkdir -m 700 "$work/data"
printf '{\n  "wow": %s,\n  "server": %s,\n  "tray": true,\n  "uploaded": {}\n}' "$(json_text "$game")" "$(json_text "$origin")" \
  >"$work/data/config.json"
chmod 600 "$work/data/config.json"

cat >&2 <<MSG
demo: stand-in stats server at $origin (admin: $origin/_admin/requests, CA: $work/ca/ca.pem)
demo: game folder $game
demo: log in as "Demo" / "demo" (or "Guest" / "guest", who may not upload item scans)
MSG

export VALDRAKE_DATA_DIR=$work/data
export CURL_CA_BUNDLE=$work/ca/ca.pem
export SSL_CERT_FILE=$work/ca/ca.pem
status=0
"$build/bin/$program" "$@" || status=$?
exit "$status"
