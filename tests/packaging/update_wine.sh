#!/usr/bin/env bash
# An installed Windows build updates itself from a release, under Wine
# (inside the Wine prefix of the windows test run). Build n is installed by
# the installer; release n+1 (the same program with its version texts raised
# by one, so no second build is needed) is signed with the test key into a
# manifest's "uploader" entry that a stand-in server hosts; the update pass
# of the test-key driver, pointed at the installed file, finds n+1, verifies
# it, replaces the installed file and starts it (the window cannot run under
# Wine: the check ends there). The installed file is then the released one,
# byte for byte. With RELEASE_DIR, a release made by scripts/release.sh with
# the test key (tests/packaging/next_release.sh) is served instead.
#   update_wine.sh WIN_BUILD_DIR LINUX_BUILD_DIR VERSION [RELEASE_DIR]
set -uo pipefail
wbuild=$1 lbuild=$2 version=$3 release=${4:-}
src=$(realpath "$(dirname "$0")/../..")
setup=$wbuild/ValdrakeUploader-$version-setup.exe
fail() { echo "FAIL: update under Wine: $*" >&2; exit 1; }
. "$(dirname "$0")/wine_copies.sh"
[ -f "$setup" ] || fail "no $setup"
t0=$SECONDS
work=$(mktemp -d)
standin=""
cleanup() {
  [ -z "$standin" ] || kill "$standin" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ca" "$work/data"
if [ -n "$release" ]; then
  out=$(realpath "$release")
  read -r next exe < <(python3 -c 'import json,sys; e=json.load(open(sys.argv[1]))["uploader"]; print(e["version"], e["url"].rsplit("/",1)[-1])' "$out/manifest.json") ||
    fail "no \"uploader\" entry in $out/manifest.json"
else
  # Release n+1: the version in the user agent and in the release mark, both
  # of the same length, raised in the last part.
  next=$(python3 -c '
import sys
p = sys.argv[1].split(".")
if not p[-1].isdigit() or int(p[-1]) >= 9: sys.exit("cannot raise " + sys.argv[1] + " in place")
p[-1] = str(int(p[-1]) + 1); print(".".join(p))' "$version") || fail "no next version"
  out=$work/out
  mkdir -p "$out"
  exe=ValdrakeUploader-$next.exe
  python3 - "$wbuild/installer/ValdrakeUploader.exe" "$out/$exe" "$version" "$next" <<'PY' || fail "release $next not made"
import sys
src, dst, cur, nxt = sys.argv[1:]
data = open(src, "rb").read()
for pre, end in ((b"ValdrakeUploader/", b""), (b"ValdrakeUploader-release:", b";")):
    old, new = pre + cur.encode() + end, pre + nxt.encode() + end
    if data.count(old) == 0:
        sys.exit("no %r in the program" % old)
    data = data.replace(old, new)
open(dst, "wb").write(data)
PY
  # The test key of tests/update/test_key.h, trusted by test builds only.
  printf '%s' 'valdrake uploader test key seed!' | base64 >"$work/test.key"
  "$lbuild/bin/valdrake-sign" entry "$work/test.key" "$out/$exe" "$next" "/updates/$exe" >"$work/entry" ||
    fail "signing"
  python3 -c 'import json,sys; print(json.dumps({"uploader": json.load(open(sys.argv[1]))}, indent=2))' "$work/entry" \
    >"$out/manifest.json"
fi
echo "release $next made in $((SECONDS - t0)) s"

bash "$src/scripts/make-test-ca.sh" "$work/ca" >/dev/null
"$lbuild/bin/valdrake-standin" --port 0 --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --updates-dir "$out" >"$work/standin.out" 2>"$work/standin.log" &
standin=$!
for _ in $(seq 100); do [ -s "$work/standin.out" ] && break; sleep 0.1; done
origin=$(head -1 "$work/standin.out")
[ -n "$origin" ] || fail "the stand-in did not start: $(cat "$work/standin.log")"
# The test authority among the user's trusted roots, where the Windows test
# harness puts it too: Wine's store in the registry holds the certificate as
# a serialized element under its SHA-1 thumbprint.
python3 - "$work/ca/ca.pem" >"$work/ca.reg" <<'PY' || fail "the test authority"
import base64, hashlib, re, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode(re.search(r"-----BEGIN CERTIFICATE-----(.*?)-----END", pem, re.S).group(1))
blob = struct.pack("<III", 32, 1, len(der)) + der  # CERT_CERT_PROP_ID, X509_ASN_ENCODING
print("REGEDIT4\n")
print("[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]"
      % hashlib.sha1(der).hexdigest().upper())
print('"Blob"=hex:' + ",".join("%02x" % b for b in blob))
PY
timeout 60 wine regedit /s "$(winepath -w "$work/ca.reg")" || fail "the test authority could not be trusted"

# Build n, installed.
timeout 300 wine "$setup" /S || fail "the installer failed"
local=$(winepath -u "$(timeout 60 wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
inst="$local/Programs/Valdrake Uploader/ValdrakeUploader.exe"
[ -f "$inst" ] || fail "no installed program at $inst"
cmp -s "$inst" "$wbuild/installer/ValdrakeUploader.exe" || fail "the installed program is not build n"
echo "build $version installed in $((SECONDS - t0)) s"

# The update pass.
printf '{"server": "%s", "noAddonUpdate": true}\n' "$origin" >"$work/data/config.json"
# A bundle named for the build machine's own programs means nothing here.
printf '!tick update\n!wait\n' | env -u CURL_CA_BUNDLE -u SSL_CERT_FILE VALDRAKE_DATA_DIR="$(winepath -w "$work/data")" VD_TEST_EXE="$(winepath -w "$inst")" \
  timeout 300 wine "$wbuild/bin/valdrake-headless-testkey.exe" >"$work/driver.out" 2>"$work/driver.err"
status=$?
log=$work/data/uploader.log
[ "$status" = 0 ] || fail "the driver ended with $status: $(cat "$work/driver.err" "$log")"
grep -q "frissítve: $version -> $next, újraindulás" "$log" || fail "no self-update: $(cat "$log")"
cmp -s "$inst" "$out/$exe" || fail "the installed file is not the released one"
downloads=$(grep -c "GET /updates/$exe" "$work/standin.log" || true)
[ "$downloads" = 1 ] || fail "expected one download, saw $downloads: $(cat "$work/standin.log")"
echo "updated in $((SECONDS - t0)) s"

# The restarted copy has no wake window either, nor has its second copy:
# the uninstaller must find that one by its path.
await_second_copy "$log" "$next" || fail "the restarted copy did not start: $(cat "$log")"
copies || fail "no copy of the program runs to be ended"
timeout 300 wine "$(dirname "$inst")/Uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 300); do [ -e "$(dirname "$inst")" ] || break; sleep 0.2; done
copies && fail "the uninstaller left a copy running"
[ -e "$(dirname "$inst")" ] && fail "left behind: $(ls -A "$(dirname "$inst")"): $(cat "$log")"
echo "update under Wine: installed build $version replaced by release $next in $((SECONDS - t0)) s"
