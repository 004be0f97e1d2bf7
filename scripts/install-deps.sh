#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
#   scripts/install-deps.sh           the Linux build, tests and demo
#   scripts/install-deps.sh windows   the Windows cross build and Wine as well
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libdbusmenu-glib-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev nlohmann-json3-dev libzip-dev libsodium-dev
  libdeflate-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus gnome-keyring xdg-utils imagemagick x11-apps
  desktop-file-utils matchbox-window-manager openbox xfwm4 xdotool wmctrl x11-utils python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 gir1.2-gdkpixbuf-2.0
  lua5.4 time
  appstream lintian debootstrap python3
  chromium webkit2gtk-driver
)
# The Windows build: MinGW-w64 (posix threads), the pieces to build its
# libraries from Debian's source packages, and Wine with a locale to run the
# tests. Only asked for, so the Linux runs do not pay for Wine.
if [ "${1:-}" = windows ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    dpkg-dev make autoconf automake libtool
    wine wine64 locales nsis procps
  )
fi
# The browser tests run on Node.js with npm; a machine that already has them
# (from any source) keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
