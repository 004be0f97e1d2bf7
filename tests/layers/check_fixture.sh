#!/usr/bin/env bash
# The layer check on a tree with one include and one link against the order:
# it must fail and name both, and nothing else.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(bash "$here/../../scripts/check-layers.sh" "$here/fixture")
rc=$?
want="layers: core/clock.h includes server/http.h: server/ is above core/
layers: core/CMakeLists.txt links vd_server: server/ is above core/"
if [ $rc -ne 1 ] || [ "$out" != "$want" ]; then
  printf 'exit %d, output:\n%s\n' "$rc" "$out"
  exit 1
fi
