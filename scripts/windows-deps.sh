#!/usr/bin/env bash
# Builds the libraries the Windows program links statically: libsodium, libzip
# and curl (Schannel, HTTP and HTTPS only), from Debian's own source packages,
# with the MinGW-w64 compilers; zlib comes from libz-mingw-w64-dev. nlohmann-json
# is copied into an include folder that holds only it.
#
# The result lands in a cache folder outside the clone, named by a hash of
# this recipe, so a later run finds it and skips the work. Prints the folder.
#
# The sources come through apt with a private source list and state folder:
# the machine's apt configuration is left as it is, and the source list is
# made from the machine's own Debian entries (as deb-src), so no repository
# address is written anywhere.
set -euo pipefail
# The whole script is one function, read in full before it runs.
main() {
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/mingw-w64.cmake
host=x86_64-w64-mingw32
jobs=${VD_JOBS:-2}

. "$root/scripts/windows-lib-recipe.sh"
recipe_cache ""
log() { echo "windows-deps: $*" >&2; }

# The sources through a private apt.
private_apt_sources "$work/apt"
log "fetching the source package lists"
apt-get "${apt_opts[@]}" -qq update >"$work/fetch.log" 2>&1 || { cat "$work/fetch.log" >&2; exit 1; }
mkdir -p "$work/src"
for p in libsodium libzip curl; do
  log "fetching the source of $p"
  (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source "$p") >>"$work/fetch.log" 2>&1 ||
    { tail -40 "$work/fetch.log" >&2; exit 1; }
done
fix_pc() {
  local from=$1 to=$2
  sed -i -e "s|$from|$to|g" -e "s|/usr/$host/lib/libz.dll.a|-lz|g" "$from"/lib/pkgconfig/*.pc
  sed -i -e 's|^Cflags: -I${includedir} *$|Cflags: -I${includedir} -DCURL_STATICLIB|' "$from/lib/pkgconfig/libcurl.pc"
}
srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

# --- libsodium (autotools; the source package carries no configure script).
log "building libsodium"
build_sodium() {
  cd "$(srcdir libsodium)" &&
    autoreconf -fi &&
    ./configure --host=$host CC=$host-gcc-posix --prefix="$stage" --disable-shared --enable-static \
      --disable-dependency-tracking CFLAGS="-O2" &&
    make -j"$jobs" &&
    make install
}
(build_sodium) >"$work/sodium.log" 2>&1 || { tail -40 "$work/sodium.log" >&2; exit 1; }

# zlib as the static library, never its DLL's import library.
zlib_static=/usr/$host/lib/libz.a
common_cmake=(
  -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVD_WINDEPS="$stage" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY="$zlib_static"
)

# --- libzip: reading and writing zip archives, deflate through zlib only.
log "building libzip"
{
  cmake -S "$(srcdir libzip)" -B "$work/zip-build" "${common_cmake[@]}" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF &&
    ninja -C "$work/zip-build" -j"$jobs" install
} >"$work/zip.log" 2>&1 || { tail -40 "$work/zip.log" >&2; exit 1; }

# --- curl: HTTP and HTTPS only, TLS through Schannel (the system's
# certificate store), no other protocol and no optional library but zlib.
log "building curl"
{
  cmake -S "$(srcdir curl)" -B "$work/curl-build" "${common_cmake[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none &&
    ninja -C "$work/curl-build" -j"$jobs" install
} >"$work/curl.log" 2>&1 || { tail -40 "$work/curl.log" >&2; exit 1; }

# --- nlohmann-json: its headers alone, never the rest of /usr/include.
mkdir -p "$stage/json-include"
cp -r /usr/include/nlohmann "$stage/json-include/"

# The pkg-config files name the folder the libraries end up in, and say
# what a program linking the static curl must define.
fix_pc "$stage" "$out"

recipe_done
}
main "$@"
