#!/usr/bin/env bash
# cmake --install of a build into a temporary prefix: the program, the menu
# entry with the autostart entry's id, the icon sizes, the AppStream data and
# the installed mark, each checked by its own validator; the installed program
# answers --version with the project's version.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/valdrake-uploader" ] || fail "no bin/valdrake-uploader"
desktop=$prefix/share/applications/valdrake-uploader.desktop
[ -f "$desktop" ] || fail "no menu entry"
# The autostart entry uses the same id.
grep -q "\"valdrake-uploader.desktop\"" "$(dirname "$0")/../../platform/linux/os_linux.cpp" || fail "the autostart entry has another id"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=valdrake-uploader' "$desktop" || fail "the menu entry's command"
grep -qx 'Icon=valdrake-uploader' "$desktop" || fail "the menu entry's icon"
for n in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${n}x${n}/apps/valdrake-uploader.png
  [ -f "$png" ] || fail "no ${n}x${n} icon"
  [ "$(identify -format '%wx%h' "$png")" = "${n}x${n}" ] || fail "the ${n}x${n} icon has another size"
done
meta=$prefix/share/metainfo/eu.valdrake.uploader.metainfo.xml
[ -f "$meta" ] || fail "no AppStream data"
appstreamcli validate --no-net --pedantic --explain "$meta" || fail "appstreamcli validate"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$meta" || fail "the release list lacks $version"
grep -q '<launchable type="desktop-id">valdrake-uploader.desktop</launchable>' "$meta" || fail "the launchable"
[ -f "$prefix/share/valdrake-uploader/installed" ] || fail "no installed mark"

got=$("$prefix/bin/valdrake-uploader" --version)
[ "$got" = "Valdrake Uploader $version" ] || fail "--version said: $got"
echo "installed layout ok"
