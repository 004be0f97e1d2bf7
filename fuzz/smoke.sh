#!/usr/bin/env bash
# Builds every fuzz target (fuzz/build.sh) and runs each for a few seconds
# on its seeds and kept inputs, so that a target that no longer builds, or
# that breaks on its own seeds, fails the test run.
#   fuzz/smoke.sh <build dir> [seconds per target, default 2]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out=$1
secs=${2:-2}
bash "$root/fuzz/build.sh" "$out" >/dev/null
bin=$out/fuzz
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=()
# target, seed folder, options
while read -r target seeds opts; do
  [ -n "$target" ] || continue
  corpus=$tmp/$target
  mkdir -p "$corpus"
  dirs=("$root/fuzz/seeds/$seeds")
  [ -d "$root/fuzz/corpus-regressions/$target" ] && dirs+=("$root/fuzz/corpus-regressions/$target")
  # shellcheck disable=SC2086
  if ! "$bin/$target" -max_total_time="$secs" -timeout=30 -artifact_prefix="$tmp/$target-" $opts \
      "$corpus" "${dirs[@]}" >"$tmp/$target.log" 2>&1; then
    echo "== $target failed:"; tail -40 "$tmp/$target.log"
    failed+=("$target")
  else
    echo "$target: $(grep -o 'Done [0-9]* runs' "$tmp/$target.log" | tail -1)"
  fi
done <<LIST
parse_sv       common   -rss_limit_mb=1024 -dict=$root/fuzz/sv.dict
strip_private  common   -rss_limit_mb=1024 -dict=$root/fuzz/sv.dict
write_people   common   -rss_limit_mb=1024 -dict=$root/fuzz/sv.dict
place_pkg      pkg      -rss_limit_mb=1024 -dict=$root/fuzz/zip.dict -max_len=8192
scan_log       log      -rss_limit_mb=512 -dict=$root/fuzz/log.dict -max_len=4096
new_part       log      -rss_limit_mb=512 -dict=$root/fuzz/log.dict -max_len=4096
parse_manifest manifest -rss_limit_mb=512 -dict=$root/fuzz/manifest.dict -max_len=4096
listed_name    names    -rss_limit_mb=512 -dict=$root/fuzz/names.dict -max_len=256
open_path      names    -rss_limit_mb=512 -dict=$root/fuzz/names.dict -max_len=256
scan_places    places   -rss_limit_mb=1024 -max_len=4096
LIST
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
