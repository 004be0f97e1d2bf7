#!/usr/bin/env bash
# Makes release n+1 of the tree at SRC with the test key: copies the tracked
# files as they are now into WORK/repo, raises the project's version by one
# more part, commits there and runs scripts/release.sh into OUT. Prints the
# new version.
#   next_release.sh SRC WORK OUT
set -euo pipefail
src=$1 work=$2 out=$3
rm -rf "$work/repo"
mkdir -p "$work/repo"
(cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -x -C "$work/repo"
cd "$work/repo"
cur=$(sed -nE 's/^project\(ValdrakeUploader VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
next=$cur.1
sed -i -E "s/^(project\(ValdrakeUploader VERSION )[0-9.]+/\1$next/" CMakeLists.txt
git init -q
git add -A
git -c user.name=test -c user.email=test@example.invalid commit -qm "Release $next"
# The test key of tests/update/test_key.h, trusted by test builds only.
printf '%s' 'valdrake uploader test key seed!' | base64 >"$work/test.key"
chmod 600 "$work/test.key"
VD_RELEASE_LINUX_ONLY=${VD_RELEASE_LINUX_ONLY-1} bash scripts/release.sh --key "$work/test.key" --out "$out" \
  >"$work/release.log" 2>&1 || { tail -60 "$work/release.log" >&2; exit 1; }
echo "$next"
