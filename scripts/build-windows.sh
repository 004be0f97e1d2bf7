#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64:
#   build-windows/bin/ValdrakeUploader.exe and valdrake-headless.exe
# Installs what it needs (scripts/install-deps.sh windows), builds the static
# libraries once (scripts/windows-deps.sh and scripts/windows-libdeflate.sh,
# cached outside the clone).
#   scripts/build-windows.sh [build-dir [extra cmake arguments...]]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-windows}
shift || true

bash scripts/install-deps.sh windows
deps=$(bash scripts/windows-deps.sh)
deflate=$(bash scripts/windows-libdeflate.sh)

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVD_WINDEPS="$deps" \
  -DVD_WINDEPS_DEFLATE="$deflate" -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF "${launcher[@]}" "$@" >/dev/null
ninja -C "$dir" -j"${VD_JOBS:-2}"

# The update's byte search (and older uploaders) look for both marks in the
# program file: a build without them is no release.
for mark in ValdrakeUploader/1.0 ValdrakeUploader/9.0; do
  if ! grep -q -a -F "$mark" "$dir/bin/ValdrakeUploader.exe"; then
    echo "$dir/bin/ValdrakeUploader.exe does not carry \"$mark\"" >&2
    exit 1
  fi
done
