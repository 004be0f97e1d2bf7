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

. "$root/scripts/windows-lib-recipe.sh"
recipe_cache "libdeflate-"
mkdir -p "$stage/include" "$stage/lib"
log() { echo "windows-libdeflate: $*" >&2; }

# The sources through a private apt.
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

recipe_done
}
main "$@"
