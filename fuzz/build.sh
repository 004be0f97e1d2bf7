#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address sanitizer on) into
# <build dir>/fuzz. Not part of the GCC build.
#   fuzz/build.sh [build dir]          (default: build-fuzz beside this folder)
# Each target runs with a memory bound; from the checkout, for example:
#   b=build-fuzz/fuzz; mkdir -p /tmp/corpus-NAME
#   $b/parse_sv       -rss_limit_mb=1024 -dict=fuzz/sv.dict -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/common
#   $b/strip_private  -rss_limit_mb=1024 -dict=fuzz/sv.dict -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/common
#   $b/write_people   -rss_limit_mb=1024 -dict=fuzz/sv.dict -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/common
#   $b/place_pkg      -rss_limit_mb=1024 -dict=fuzz/zip.dict -max_len=8192 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/pkg
#   $b/scan_log       -rss_limit_mb=512 -dict=fuzz/log.dict -max_len=4096 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/log
#   $b/new_part       -rss_limit_mb=512 -dict=fuzz/log.dict -max_len=4096 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/log
#   $b/parse_manifest -rss_limit_mb=512 -dict=fuzz/manifest.dict -max_len=4096 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/manifest
#   $b/listed_name    -rss_limit_mb=512 -dict=fuzz/names.dict -max_len=256 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/names
#   $b/open_path      -rss_limit_mb=512 -dict=fuzz/names.dict -max_len=256 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/names
#   $b/scan_places    -rss_limit_mb=1024 -max_len=4096 -max_total_time=300 /tmp/corpus-NAME fuzz/seeds/places
# fuzz/smoke.sh builds them all and runs each a few seconds on its seeds.
# An input that breaks a target goes into fuzz/corpus-regressions/<target>/;
# the normal test suite replays every kept input through every check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}/fuzz"
mkdir -p "$out"
cxx=(clang++)
command -v ccache >/dev/null && cxx=(ccache clang++)
# The version header the CMake build makes from the project's version.
version=$(sed -n 's/^project(ValdrakeUploader VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$out/generated/core"
sed "s/@PROJECT_VERSION@/$version/" "$root/core/version_number.h.in" >"$out/generated/core/version_number.h.new"
cmp -s "$out/generated/core/version_number.h.new" "$out/generated/core/version_number.h" 2>/dev/null \
  || mv "$out/generated/core/version_number.h.new" "$out/generated/core/version_number.h"
rm -f "$out/generated/core/version_number.h.new"
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address -fno-omit-frame-pointer
       -include "$root/fuzz/clang_compat.h" -I"$root" -I"$out/generated")
# The code under test, in one archive: each target takes only the objects it
# reaches. The activity log is stubbed (fuzz/log_stub.cpp): nothing is written
# to the data folder.
lib=(savedvars/value.cpp savedvars/doc.cpp savedvars/reader.cpp savedvars/files.cpp savedvars/sessions.cpp savedvars/people.cpp
     core/error.cpp core/errors.cpp core/files.cpp core/format.cpp core/json.cpp core/disk.cpp core/base64.cpp
     core/digest.cpp core/config.cpp core/datadir.cpp core/language.cpp core/retry.cpp core/args.cpp core/kill_points.cpp core/tasks.cpp
     core/app.cpp
     platform/posix/disk_posix.cpp platform/linux/os_linux.cpp
     logs/scanner.cpp logs/loglist.cpp logs/gamedir.cpp
     server/http.cpp server/log_upload.cpp server/multipart.cpp server/parallel_gzip.cpp server/deflate_join.cpp
     server/page_url.cpp server/byte_source.cpp
     update/manifest.cpp update/packages.cpp update/release_key.cpp
     fuzz/log_stub.cpp)
read -r -a pkgflags <<<"$(pkg-config --cflags libsecret-1 libcurl libzip libsodium zlib)"
read -r -a pkglibs <<<"$(pkg-config --libs libsecret-1 libcurl libzip libsodium zlib)"
# Two compilers at a time, as the main build runs (ninja -j2).
jobs=${FUZZ_JOBS:-2}
objs=()
running=0
for src in "${lib[@]}"; do
  obj="$out/$(echo "$src" | tr / _).o"
  "${cxx[@]}" "${flags[@]/-fsanitize=fuzzer,address/-fsanitize=fuzzer-no-link,address}" "${pkgflags[@]}" \
    -c "$root/$src" -o "$obj" &
  objs+=("$obj")
  if (( ++running >= jobs )); then
    wait -n
    running=$((running - 1))
  fi
done
while (( running > 0 )); do
  wait -n
  running=$((running - 1))
done
rm -f "$out/libvd-fuzz.a"
ar rcs "$out/libvd-fuzz.a" "${objs[@]}"
for target in parse_sv strip_private write_people place_pkg scan_log new_part parse_manifest listed_name open_path \
              scan_places; do
  "${cxx[@]}" "${flags[@]}" "$root/fuzz/$target.cpp" "$out/libvd-fuzz.a" "${pkglibs[@]}" -lpthread -o "$out/$target"
done
echo "built in $out"
