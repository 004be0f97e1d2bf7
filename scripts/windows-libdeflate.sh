#!/usr/bin/env bash
# Builds libdeflate, the upload stream's compressor, for the Windows program:
# the static library from Debian's own source package with the MinGW-w64
# compiler, as scripts/windows-deps.sh builds the other libraries. Apart from
# that script and cached on its own (the same cache root, a folder named by a
# hash of this recipe), so that building it never rebuilds curl and the rest.
# Prints the folder: include/libdeflate.h and lib/libdeflate.a.
set -euo pipefail
# The whole script is one function, read in full before it runs.
main() {
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=x86_64-w64-mingw32

recipe_hash=$( { cat "$0" "$root/scripts/windows-apt-sources.sh" "$root/cmake/mingw-w64.cmake"; $host-gcc-posix --version; } | sha256sum | cut -c1-16)
cache_root=${VD_WINDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/valdrake-windeps}
out=$cache_root/libdeflate-$recipe_hash
if [ -f "$out/.complete" ]; then
  echo "$out"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"
log() { echo "windows-libdeflate: $*" >&2; }

# Private apt: the machine's Debian entries of its own release, as deb-src.
. "$root/scripts/windows-apt-sources.sh"
private_apt_sources "$work/apt"
log "fetching the source of libdeflate"
apt-get "${apt_opts[@]}" -qq update >"$work/fetch.log" 2>&1 || { cat "$work/fetch.log" >&2; exit 1; }
mkdir -p "$work/src"
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source libdeflate) >>"$work/fetch.log" 2>&1 ||
  { tail -40 "$work/fetch.log" >&2; exit 1; }
src=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "libdeflate-*" | head -1)

# The library's own sources only (no programs, no zlib wrapper), at -O2 as
# its build does, into one static archive.
log "building libdeflate"
build() {
  local objs=()
  cd "$src"
  for c in lib/*.c lib/x86/*.c; do
    local o=$work/obj/${c//\//_}.o
    mkdir -p "$work/obj"
    $host-gcc-posix -O2 -std=c99 -fvisibility=hidden -DNDEBUG -DBUILDING_LIBDEFLATE -I. -c "$c" -o "$o"
    objs+=("$o")
  done
  $host-ar cr "$stage/lib/libdeflate.a" "${objs[@]}"
  $host-ranlib "$stage/lib/libdeflate.a"
  cp libdeflate.h "$stage/include/"
  cp COPYING "$stage/"
}
(build) >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }

touch "$stage/.complete"
mkdir -p "$cache_root"
rm -rf "$out"
mv "$stage" "$out"
echo "$out"
}
main "$@"
