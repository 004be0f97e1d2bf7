#!/usr/bin/env bash
# The Windows installer under Wine (inside the Wine prefix of the windows
# test run): a silent install puts the program, the Start-menu shortcut and
# the uninstall entry in place and the installed program answers --version;
# installed again over a running copy, it ends that copy first;
# a silent uninstall takes away all of it and the Run value, and leaves the
# data folder.
#   installer_wine.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
setup=$build/ValdrakeUploader-$version-setup.exe
fail() { echo "FAIL: installer: $*" >&2; exit 1; }
. "$(dirname "$0")/wine_copies.sh"
[ -f "$setup" ] || fail "no $setup"
unix() { winepath -u "$1" 2>/dev/null; }
winvar() { timeout 60 wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
local=$(unix "$(winvar LOCALAPPDATA)") appdata=$(unix "$(winvar APPDATA)")
[ -n "$local" ] && [ -n "$appdata" ] || fail "the prefix's folders are unknown"
inst="$local/Programs/Valdrake Uploader"
link="$appdata/Microsoft/Windows/Start Menu/Programs/Valdrake Uploader.lnk"
unkey='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ValdrakeUploader'
runkey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
regval() { timeout 60 wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

timeout 300 wine "$setup" /S || fail "the installer failed"
[ -f "$inst/ValdrakeUploader.exe" ] || fail "no program in $inst"
[ -f "$inst/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$link" ] || fail "no Start-menu shortcut"
[ "$(regval "$unkey" DisplayName)" = "Valdrake Uploader" ] || fail "DisplayName"
[ "$(regval "$unkey" DisplayVersion)" = "$version" ] || fail "DisplayVersion"
[ "$(regval "$unkey" Publisher)" = "Valdrake" ] || fail "Publisher"
regval "$unkey" DisplayIcon | grep -q 'ValdrakeUploader.exe",0$' || fail "DisplayIcon: $(regval "$unkey" DisplayIcon)"
[ -n "$(regval "$unkey" EstimatedSize)" ] || fail "EstimatedSize"
regval "$unkey" UninstallString | grep -q 'Uninstall.exe"$' || fail "UninstallString"
got=$(timeout 120 wine "$inst/ValdrakeUploader.exe" --version 2>/dev/null | tr -d '\r')
[ "$got" = "Valdrake Uploader $version" ] || fail "the installed program said: $got"

# Installed again over a running copy that has no window (the second copy,
# on its message box): the installer ends it and puts the program in place.
log="$appdata/BrackwenUploader/uploader.log"
(timeout 300 wine "$inst/ValdrakeUploader.exe" >/dev/null 2>&1 &)
await_second_copy "$log" "$version" || fail "the program's second copy did not start: $(cat "$log" 2>/dev/null)"
copies || fail "the started program is not running: $(cat "$log" 2>/dev/null)"
timeout 300 wine "$setup" /S || fail "the installer failed over a running copy"
copies && fail "the installer left a copy running"
cmp -s "$inst/ValdrakeUploader.exe" "$build/installer/ValdrakeUploader.exe" || fail "the installed program is not the built one"

# What the player leaves: settings in the data folder, the Run value.
mkdir -p "$appdata/BrackwenUploader"
echo '{}' >"$appdata/BrackwenUploader/config.json"
timeout 60 wine reg add "$runkey" /v ValdrakeUploader /d "\"C:\\x\\ValdrakeUploader.exe\" --tray" /f >/dev/null 2>&1
[ -n "$(regval "$runkey" ValdrakeUploader)" ] || fail "the Run value could not be set up"

# The uninstaller copies itself away and returns at once: wait for it.
timeout 300 wine "$inst/Uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 300); do [ -e "$inst" ] || break; sleep 0.2; done
[ -e "$inst" ] && fail "left behind: $(ls -A "$inst")"
[ -e "$link" ] && fail "the shortcut is left"
timeout 60 wine reg query "$unkey" >/dev/null 2>&1 && fail "the uninstall entry is left"
[ -z "$(regval "$runkey" ValdrakeUploader)" ] || fail "the Run value is left"
[ -f "$appdata/BrackwenUploader/config.json" ] || fail "the data folder was removed"
echo "installer: silent install and uninstall under Wine passed"
