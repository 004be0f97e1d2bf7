#!/usr/bin/env bash
# scripts/run.sh hands the program every argument but its own --own, and the
# scripts a user runs by name carry their run bit. run.sh runs in a copy of
# the tree whose installer, build tools, demo and program only say how they
# were called.
#   run_sh_test.sh <source dir>
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

for s in "$src"/scripts/*.sh; do
  if [ ! -x "$s" ]; then
    echo "not executable: scripts/$(basename "$s")"
    fail=1
  fi
done

mkdir -p "$tmp/tree/scripts" "$tmp/tree/build/bin" "$tmp/tools"
cp "$src/scripts/run.sh" "$tmp/tree/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/install-deps.sh"
for tool in cmake ninja; do printf '#!/bin/sh\nexit 0\n' >"$tmp/tools/$tool"; done
printf '#!/bin/sh\nprintf program; for a in "$@"; do printf " [%%s]" "$a"; done; echo\n' >"$tmp/tree/build/bin/valdrake-uploader"
chmod +x "$tmp/tools/"* "$tmp/tree/build/bin/valdrake-uploader"
demo() { printf '#!/bin/sh\nprintf demo; for a in "$@"; do printf " [%%s]" "$a"; done; echo\n' >"$tmp/tree/scripts/demo.sh"; chmod +x "$tmp/tree/scripts/demo.sh"; }

check() {  # <expected output> <arguments…>
  local want=$1 got; shift
  got=$(PATH="$tmp/tools:$PATH" bash "$tmp/tree/scripts/run.sh" "$@" 2>&1) || true
  if [ "$got" != "$want" ]; then
    echo "run.sh $*: got '$got', want '$want'"
    fail=1
  fi
}

# Without the demo: the program gets every argument.
check "program [--tray]" --tray
check "program [--tray] [a b]" --tray "a b"
check "program" --own
check "program [--tray]" --own --tray
check "program"
# With the demo: it runs unless --own, with the arguments.
demo
check "demo [--tray]" --tray
check "demo"
check "program [--tray] [x]" --own --tray x

[ $fail = 0 ] && echo "run.sh and the scripts' run bits: all cases pass"
exit $fail
