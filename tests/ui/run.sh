#!/usr/bin/env bash
# Runs one group of browser tests of the interface page from a work folder in
# the build tree: run.sh WORKDIR chromium|webkit
# Chromium's tests install playwright-core there with `npm ci` (the exact
# version in package-lock.json; no browser is downloaded: Debian's chromium
# is used).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
group=$2
mkdir -p "$work"
cp "$here"/*.mjs "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$work/"
cd "$work"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
case $group in
  chromium)
    npm ci --no-audit --no-fund --loglevel=error
    exec node --test --test-concurrency=1 chromium.test.mjs screens.test.mjs scale.test.mjs upkeep.test.mjs
    ;;
  webkit)
    exec node --test --test-concurrency=1 webkit.test.mjs
    ;;
  *)
    echo "usage: run.sh WORKDIR chromium|webkit" >&2
    exit 2
    ;;
esac
