#!/usr/bin/env bash
# A release of the committed tree: both programs and both packages, and the
# update manifest that lists them, written into DIR.
#   scripts/release.sh --key SECRET_FILE --out DIR [--addon FILE] [--lfg FILE]
# DIR receives, for version V (the project's version in CMakeLists.txt):
#   valdrake-uploader-V-linux-x86_64     the Linux program ("uploaderLinux")
#   ValdrakeUploader-V.exe               the Windows program ("uploader")
#   valdrake-uploader_V_amd64.deb        the Debian package
#   ValdrakeUploader-V-setup.exe         the Windows installer
#   the addon and plugin packages when given, and manifest.json, whose entries
#   name each file below /updates/ with its version, SHA-256, size and (for the
#   programs) the Ed25519 signature by SECRET_FILE.
# The secret key is read by the signing tool alone: it is never copied, logged
# or printed, and a key file inside the tree is refused. A tree with changes
# not committed, and a version not newer than DIR's manifest, are refused.
# The Windows part needs the cross-built libraries (scripts/windows-deps.sh);
# VD_RELEASE_LINUX_ONLY=1 leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

key="" out="" addon="" lfg=""
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --addon) addon=${2:?}; shift 2 ;;
    --lfg) lfg=${2:?}; shift 2 ;;
    *) echo "usage: scripts/release.sh --key SECRET_FILE --out DIR [--addon FILE] [--lfg FILE]" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$out" ] || { echo "release: --key and --out are required" >&2; exit 2; }
[ -f "$key" ] && [ -r "$key" ] || { echo "release: the key file cannot be read" >&2; exit 1; }
case "$(realpath "$key")/" in
  "$root"/*) echo "release: the key file lies inside the tree; keep it outside" >&2; exit 1 ;;
esac
for f in "$addon" "$lfg"; do
  [ -z "$f" ] || [ -f "$f" ] || { echo "release: no such package: $f" >&2; exit 1; }
done

if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  echo "release: the tree has changes that are not committed:" >&2
  git status --short >&2
  exit 1
fi
version=$(sed -nE 's/^project\(ValdrakeUploader VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }

mkdir -p "$out"
out=$(realpath "$out")
last=""
if [ -f "$out/manifest.json" ]; then
  last=$(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print((m.get("uploaderLinux") or m.get("uploader") or {}).get("version",""))' "$out/manifest.json")
fi
# Dotted decimal: the same order as the program's own comparison.
if [ -n "$last" ] && ! python3 -c '
import sys
p = lambda v: [int(x) if x.isdigit() else 0 for x in v.split(".")]
a, b = p(sys.argv[1]), p(sys.argv[2])
n = max(len(a), len(b)); a += [0] * (n - len(a)); b += [0] * (n - len(b))
sys.exit(0 if a > b else 1)' "$version" "$last"; then
  echo "release: version $version is not newer than $last, the last release in $out" >&2
  exit 1
fi

t0=$SECONDS
step() { echo "== release $version: $1 ($((SECONDS - t0)) s)"; }

# The committed tree alone, in a folder of its own beside the other builds
# (its build folders at the same depth, so the compiler cache serves them).
src=$root/build-release/src
rm -rf "$root/build-release"
mkdir -p "$src"
git archive --format=tar HEAD | tar -x -C "$src"

step "Linux program and package"
bash "$src/scripts/package.sh" build >"$root/build-release/linux.log" 2>&1 || { tail -40 "$root/build-release/linux.log"; exit 1; }
ninja -C "$src/build" -j2 valdrake-sign >>"$root/build-release/linux.log"
sign=$src/build/bin/valdrake-sign
linux=valdrake-uploader-$version-linux-x86_64
strip -o "$out/$linux" "$src/build/bin/valdrake-uploader"
chmod 0755 "$out/$linux"
cp "$src/dist/valdrake-uploader_${version}_amd64.deb" "$out/"

windows=""
if [ "${VD_RELEASE_LINUX_ONLY:-}" != 1 ]; then
  step "Windows program and installer"
  # Built as scripts/build-windows.sh builds it (which also checks the marks
  # the update looks for), then the installer around the stripped program.
  wlog=$root/build-release/windows.log
  bash "$src/scripts/build-windows.sh" "$src/build-windows" >"$wlog" 2>&1 || { tail -40 "$wlog"; exit 1; }
  ninja -C "$src/build-windows" -j2 installer >>"$wlog" 2>&1 || { tail -40 "$wlog"; exit 1; }
  windows=ValdrakeUploader-$version.exe
  cp "$src/build-windows/installer/ValdrakeUploader.exe" "$out/$windows"
  cp "$src/build-windows/ValdrakeUploader-$version-setup.exe" "$out/"
fi

# Each program names this version in its release mark and is made for its
# own system (the update refuses anything else).
check_program() {  # file, "ELF" or "PE"
  python3 - "$1" "$2" "$version" <<'PY' || { echo "release: $1 is not a $2 program of release $version" >&2; exit 1; }
import struct, sys
path, kind, version = sys.argv[1:]
data = open(path, "rb").read()
if kind == "ELF":
    ok = data[:5] == b"\x7fELF\x02" and struct.unpack_from("<H", data, 18)[0] == 0x3E
else:
    pe = struct.unpack_from("<I", data, 0x3C)[0] if data[:2] == b"MZ" else 0
    ok = pe > 0 and data[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", data, pe + 4)[0] == 0x8664
sys.exit(0 if ok and ("ValdrakeUploader-release:%s;" % version).encode() in data else 1)
PY
}
check_program "$out/$linux" ELF
[ -z "$windows" ] || check_program "$out/$windows" PE

step "manifest"
entries=$(mktemp -d)
trap 'rm -rf "$entries"' EXIT
"$sign" entry "$key" "$out/$linux" "$version" "/updates/$linux" >"$entries/uploaderLinux"
[ -z "$windows" ] || "$sign" entry "$key" "$out/$windows" "$version" "/updates/$windows" >"$entries/uploader"
for pair in "addon:$addon" "lfg:$lfg"; do
  name=${pair%%:*} file=${pair#*:}
  [ -n "$file" ] || continue
  base=$(basename "$file")
  cp "$file" "$out/$base"
  python3 - "$out/$base" "/updates/$base" >"$entries/$name" <<'PY'
import hashlib, json, os, re, sys, zipfile
path, url = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
version = ""
with zipfile.ZipFile(path) as z:
    for n in z.namelist():
        parts = n.split("/")
        if len(parts) == 2 and parts[1] == parts[0] + ".toc":
            m = re.search(r"(?m)^## Version:\s*(\S+)", z.read(n).decode("utf-8", "replace"))
            version = m.group(1) if m else ""
            break
if not version:
    sys.exit("release: no '## Version:' line in the package's .toc: " + path)
print(json.dumps({"version": version, "url": url, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}))
PY
done
python3 - "$entries" "$out/manifest.json" <<'PY'
import json, os, sys
d, dest = sys.argv[1], sys.argv[2]
m = {name: json.load(open(os.path.join(d, name))) for name in sorted(os.listdir(d))}
# The addon and the plugin stay listed as the last release left them when
# this one brings none.
if os.path.exists(dest):
    old = json.load(open(dest))
    for name in ("addon", "lfg"):
        if name not in m and old.get(name):
            m[name] = old[name]
tmp = dest + ".tmp"
with open(tmp, "w") as f:
    json.dump(m, f, indent=2, sort_keys=True)
    f.write("\n")
os.replace(tmp, dest)
PY
step "done"
ls -l "$out"
