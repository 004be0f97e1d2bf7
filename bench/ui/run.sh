#!/usr/bin/env bash
# The interface page with 3,000 logs in both engines: a refresh with no change
# and one with a changed row (scan answer to the frame after it), a tick, and
# the frame gaps while scrolling. Runs the browser tests that take these
# figures (tests/ui/scale.test.mjs in Chromium, the 3,000-log case of
# tests/ui/webkit.test.mjs in the real WebKitGTK window) inside a private X
# server and session bus, and prints one table.
#   bench/ui/run.sh [build dir] [git revision of a page to compare, e.g. HEAD~3]
# The page of another revision is measured in Chromium only (the WebKitGTK
# window carries the built page).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build="${1:-build}"
other="${2:-}"
ninja -C "$build" -j2 valdrake-headless valdrake-standin valdrake-uploader-webdriver >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/home"
export VD_BIN_DIR="$root/$build/bin" VD_SOURCE_DIR="$root" VD_ARTIFACTS="$tmp/out"
work="$root/$build/tests/ui/bench"
mkdir -p "$work"
cp tests/ui/*.mjs tests/ui/package.json tests/ui/package-lock.json tests/ui/.npmrc "$work/"
(cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
if [ -n "$other" ]; then
  git show "$other:ui/index.html" >"$tmp/other.html"
fi
cat >"$tmp/inner.sh" <<'INNER'
set -u
echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
cd "$1"
node --test --test-name-pattern='3,000 logs' scale.test.mjs >&2 || echo "chromium run failed" >&2
if [ -s "$2" ]; then VD_UI_BENCH_PAGE=$2 node --test --test-name-pattern='3,000 logs' scale.test.mjs >&2 || true; fi
node --test --test-name-pattern='3,000 logs' webkit.test.mjs >&2 || echo "webkit run failed" >&2
INNER
HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run LANG=C.UTF-8 \
  xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' dbus-run-session -- bash "$tmp/inner.sh" "$work" "$tmp/other.html"
node - "$tmp/out" <<'NODE'
const fs = require("fs"), path = require("path");
const dir = process.argv[2];
const q = (a, p) => { if (!a.length) return NaN; const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const f = (x) => Number.isFinite(x) ? x.toFixed(1) : "-";
console.log("| Page, engine | refresh, no change (median / max) | refresh, one changed row | tick | scroll frame gap p50 / p95 / max |");
console.log("|---|---|---|---|---|");
for (const n of ["ui-timings-chromium-other.json", "ui-timings-chromium.json", "ui-timings-webkit.json"]) {
  const file = path.join(dir, n);
  if (!fs.existsSync(file)) continue;
  const t = JSON.parse(fs.readFileSync(file, "utf8"));
  const name = (n.includes("other") ? "other revision" : "built") + ", " + t.engine;
  console.log(`| ${name} | ${f(q(t.refresh, .5))} / ${f(Math.max(...t.refresh))} ms | ${f(q(t.changed, .5))} ms | ${f(q(t.tick, .5))} ms | ` +
    `${f(q(t.scrollGaps, .5))} / ${f(q(t.scrollGaps, .95))} / ${f(Math.max(...t.scrollGaps))} ms |`);
}
NODE
