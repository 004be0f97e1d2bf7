#!/usr/bin/env bash
# The .deb on a clean Debian 12: a minimal root made once by debootstrap from
# this machine's own package sources (read from /etc/apt/sources.list*) and
# cached outside the clone in ~/.cache/valdrake-debian12 (VD_DEBIAN12_CACHE
# moves it), unpacked fresh for each check; the package is installed there
# with apt-get (its dependencies from the same sources, their downloads kept
# in the cache) and the installed program must answer --version.
#   scripts/debian12-check.sh DEB_FILE VERSION
set -euo pipefail
deb=$(realpath "$1") version=$2
cache=${VD_DEBIAN12_CACHE:-$HOME/.cache/valdrake-debian12}
mkdir -p "$cache/archives"

# The first enabled Debian source for bookworm: a one-line entry or a deb822
# stanza, as this machine's apt reads them.
mirror=$(python3 - <<'PY'
import glob, re
files = sorted(glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list")
               + glob.glob("/etc/apt/sources.list.d/*.sources"))
for path in files:
    text = open(path).read()
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            f = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line: continue
                k, v = line.split(":", 1); f[k.strip().lower()] = v.split()
            if "deb" in f.get("types", []) and "bookworm" in f.get("suites", []) and f.get("enabled", ["yes"])[0] != "no":
                print(f["uris"][0]); raise SystemExit
    else:
        for line in text.splitlines():
            p = line.split()
            if len(p) >= 3 and p[0] == "deb":
                i = 1
                while p[i].startswith("["): 
                    while not p[i].endswith("]"): i += 1
                    i += 1
                if p[i + 1] == "bookworm": print(p[i]); raise SystemExit
PY
)
[ -n "$mirror" ] || { echo "debian12: no bookworm source in /etc/apt/sources.list*" >&2; exit 1; }

base=$cache/base-bookworm.tar
if [ ! -f "$base" ]; then
  echo "debian12: making the base root (once)" >&2
  tmp=$(mktemp -d "$cache/make.XXXXXX")
  debootstrap --variant=minbase bookworm "$tmp/root" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || { tail -20 "$cache/debootstrap.log" >&2; rm -rf "$tmp"; exit 1; }
  # The machine's own source list, as apt inside reads it.
  rm -f "$tmp/root/etc/apt/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cp "$f" "$tmp/root/etc/apt/${f#/etc/apt/}"
  done
  tar -C "$tmp/root" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$tmp"
fi

root=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$root"' EXIT
tar -C "$root" -xf "$base"
cp "$deb" "$root/tmp/"
cp "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get -qq update
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "/tmp/$(basename "$deb")" >"$cache/install.log" 2>&1 \
  || { tail -30 "$cache/install.log" >&2; exit 1; }
cp -n "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
got=$(in_root /usr/bin/valdrake-uploader --version)
[ "$got" = "Valdrake Uploader $version" ] || { echo "debian12: --version said: $got" >&2; exit 1; }
# The menu's command names the installed program.
grep -qx 'Exec=valdrake-uploader' "$root/usr/share/applications/valdrake-uploader.desktop"
echo "debian12: installed and answered: $got"
