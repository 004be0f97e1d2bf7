#!/usr/bin/env bash
# Builds the program and starts it. With the demo in place (scripts/demo.sh)
# it runs against the stand-in stats server with a demo game folder and a
# demo account, in a data folder of its own; otherwise it starts the program
# with the user's own settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j2
# --own is this script's own switch; every other argument goes to the program.
if [ "${1:-}" = "--own" ]; then
  shift
elif [ -x scripts/demo.sh ]; then
  exec bash scripts/demo.sh "$@"
fi
exec build/bin/valdrake-uploader "$@"
