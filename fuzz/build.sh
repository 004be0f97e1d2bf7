#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address sanitizer on) into
# <build dir>/fuzz. Not part of the GCC build.
#   fuzz/build.sh [build dir]          (default: build-fuzz beside this folder)
# Run one:  <build dir>/fuzz/parse_sv -dict=fuzz/sv.dict -max_total_time=180 <corpus dir> fuzz/seeds/common
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}/fuzz"
mkdir -p "$out"
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address -fno-omit-frame-pointer
       -include "$root/fuzz/clang_compat.h" -I"$root")
lib=(savedvars/value.cpp savedvars/doc.cpp savedvars/reader.cpp savedvars/files.cpp savedvars/sessions.cpp savedvars/people.cpp
     core/error.cpp core/files.cpp core/format.cpp core/json.cpp core/disk.cpp platform/posix/disk_posix.cpp
     fuzz/log_stub.cpp)
objs=()
for src in "${lib[@]}"; do
  obj="$out/$(echo "$src" | tr / _).o"
  clang++ "${flags[@]/-fsanitize=fuzzer,address/-fsanitize=fuzzer-no-link,address}" -c "$root/$src" -o "$obj"
  objs+=("$obj")
done
for target in parse_sv strip_private write_people; do
  clang++ "${flags[@]}" "$root/fuzz/$target.cpp" "${objs[@]}" -o "$out/$target"
done
echo "built in $out"
