#!/usr/bin/env bash
# The Debian package of the tree as it is: dist/valdrake-uploader_<version>_amd64.deb,
# made by CPack in build-package (dependencies from the linked libraries),
# then checked by lintian.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
# Built like the normal build (RelWithDebInfo; CPack strips the program), so
# the compiler cache serves it; only what the package holds is built.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
ninja -C "$dir" -j2 valdrake-uploader vd_icon_sizes vd_changelog
rm -rf "$dir/cpack"
(cd "$dir" && cpack -G DEB -B "$PWD/cpack" >cpack.log) || { cat "$dir/cpack.log"; exit 1; }
deb=$(ls "$dir"/cpack/valdrake-uploader_*_amd64.deb)
mkdir -p dist
cp "$deb" dist/
out=dist/$(basename "$deb")
# Errors fail the package; warnings are shown.
lintian --fail-on error --suppress-tags-from-file /dev/null "$out"
echo "$out"
