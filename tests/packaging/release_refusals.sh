#!/usr/bin/env bash
# scripts/release.sh refuses before it builds anything: a tree with changes
# not committed, a key file inside the tree, and a version not newer than the
# last release in the output folder; the key's text never shows.
#   release_refusals.sh
set -uo pipefail
src=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/repo" "$work/out"
(cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -x -C "$work/repo"
cd "$work/repo"
git init -q && git add -A && git -c user.name=t -c user.email=t@example.invalid commit -qm base
secret='c2VjcmV0IHNlZWQgdGhhdCBtdXN0IG5vdCBzaG93IQ=='
printf '%s\n' "$secret" >"$work/key"
version=$(sed -nE 's/^project\(ValdrakeUploader VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)

expect_refusal() {  # what, expected text, release arguments...
  local what=$1 want=$2; shift 2
  local out; out=$(bash scripts/release.sh "$@" 2>&1) && fail "$what: not refused"
  [[ $out == *"$want"* ]] || fail "$what: said: $out"
  [[ $out != *"$secret"* ]] || fail "$what: the key shows"
  [ ! -e build-release ] || fail "$what: it started building"
}

echo '{"uploaderLinux": {"version": "'"$version"'"}}' >"$work/out/manifest.json"
expect_refusal "same version" "is not newer than $version" --key "$work/key" --out "$work/out"
echo '{"uploader": {"version": "99.0"}}' >"$work/out/manifest.json"
expect_refusal "older version" "is not newer than 99.0" --key "$work/key" --out "$work/out"
cp "$work/key" inside.key
git add inside.key && git -c user.name=t -c user.email=t@example.invalid commit -qm key
expect_refusal "key inside the tree" "inside the tree" --key inside.key --out "$work/out"
echo "// change" >>README.md
expect_refusal "changes not committed" "not committed" --key "$work/key" --out "$work/out"
expect_refusal "no key" "are required" --out "$work/out"
echo "release refusals ok"
