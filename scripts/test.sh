#!/usr/bin/env bash
# The whole test suite: a normal build, then the same suite under
# AddressSanitizer+UBSan and under ThreadSanitizer, then the Windows build's
# tests under Wine. Installs what it needs.
#   scripts/test.sh              all four
#   scripts/test.sh normal|asan|tsan|windows   some of them
#   scripts/test.sh debian12     (on demand only) the .deb installed on a clean
#                                Debian 12 root (scripts/debian12-check.sh)
#   scripts/test.sh release      (on demand only) release n+1 made by
#                                scripts/release.sh updates build n (ctest label
#                                "release" of the normal build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(normal asan tsan windows)

if [[ " ${variants[*]} " == *" windows "* ]]; then
  bash scripts/install-deps.sh windows
else
  bash scripts/install-deps.sh
fi

build_dir() {
  case $1 in
    normal) echo build ;;
    windows) echo build-wintest ;;
    *) echo "build-$1" ;;
  esac
}

configure() {
  local v=$1 dir; dir=$(build_dir "$v")
  if [ "$v" = windows ]; then
    # Cross-built at -O1 without debug info: quick to build, quick enough
    # under Wine. Each test program runs through Wine with a time limit.
    local deps; deps=$(bash scripts/windows-deps.sh)
    local deflate; deflate=$(bash scripts/windows-libdeflate.sh)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVD_WINDEPS="$deps" \
      -DVD_WINDEPS_DEFLATE="$deflate" \
      -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DVD_BUILD_TESTS=ON -DVD_WERROR=ON \
      "-DCMAKE_CROSSCOMPILING_EMULATOR=timeout;--kill-after=10;900;wine" >/dev/null
    return
  fi
  # Sanitizer builds use -O1: fast enough to run, quicker to compile.
  local san="" type=RelWithDebInfo flags=""
  case $v in
    asan) san="address,undefined" type=Debug flags="-O1" ;;
    tsan) san="thread" type=Debug flags="-O1" ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DCMAKE_CXX_FLAGS="$flags" -DVD_SANITIZE="$san" \
    -DVD_BUILD_TESTS=ON -DVD_WERROR=ON >/dev/null
}

# Every test runs inside a private display, session bus and unlocked keyring,
# with a fresh HOME, so nothing of the user's desktop is touched. The bus
# starts no service installed on the machine (tests/support/session-bus.conf).
run_suite() {
  local v=$1 dir; dir=$(build_dir "$v")
  local home; home=$(mktemp -d)
  local rt; rt=$(mktemp -d); chmod 700 "$rt"
  local inner
  inner=$(mktemp)
  cat >"$inner" <<'INNER'
set -u
echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
ctest --test-dir "$1" --output-on-failure --timeout 600 -j2 "${@:2}"
INNER
  echo "== $v: tests"
  local status=0
  HOME=$home XDG_RUNTIME_DIR=$rt XDG_CONFIG_HOME=$home/.config LANG=C.UTF-8 \
    timeout 2400 xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' \
    dbus-run-session --config-file="$root/tests/support/session-bus.conf" -- bash "$inner" "$dir" "${@:2}" || status=$?
  rm -rf "$home" "$rt" "$inner"
  return $status
}

# The Windows tests: a fresh Wine prefix in a temporary folder, its server
# kept running for the whole run (so no test's pipe is held open by a server
# that the first Wine command would otherwise start), all inside one display
# for the window messages and the tray.
run_windows() {
  local dir; dir=$(build_dir windows)
  local tmp; tmp=$(mktemp -d)
  mkdir -p "$tmp/home" "$tmp/prefix" "$tmp/locale"
  # Hungarian for the language test, in a locale folder of the run's own.
  localedef -i hu_HU -f UTF-8 "$tmp/locale/hu_HU.UTF-8" >/dev/null 2>&1 || true
  local inner=$tmp/inner.sh
  cat >"$inner" <<'INNER'
set -u
tmp=$1 dir=$2 broker=$3 version=$4 root=$5
timeout 60 wineserver -p >"$tmp/wineserver.log" 2>&1
if ! timeout 600 wineboot -i >"$tmp/wineboot.log" 2>&1; then
  echo "wineboot failed:"; tail -20 "$tmp/wineboot.log"
  timeout 60 wineserver -k; exit 1
fi
# The stand-in servers run outside Wine: the tests ask this broker (a Linux
# program of the normal build) to start them. It ends with this shell.
"$broker" --parent-pid $$ >"$tmp/broker.out" 2>"$tmp/broker.log" &
broker_pid=$!
for _ in $(seq 100); do [ -s "$tmp/broker.out" ] && break; sleep 0.2; done
export VD_STANDIN_BROKER=$(head -1 "$tmp/broker.out")
if [ -z "$VD_STANDIN_BROKER" ]; then
  echo "the stand-in broker did not start:"; cat "$tmp/broker.log"; timeout 60 wineserver -k; kill "$broker_pid"; exit 1
fi
status=0
# Under Wine a test program now and then dies at start, before main (0.01 s,
# no output); a test gets a second run for that, and one that fails twice
# still fails the run.
ctest --test-dir "$dir" --output-on-failure --timeout 900 -j2 --repeat until-pass:2 || status=$?
# The installer: silent install and uninstall in this prefix.
bash "$root/tests/packaging/installer_wine.sh" "$dir" "$version" || status=1
# The installed program updates itself from a release.
bash "$root/tests/packaging/update_wine.sh" "$dir" "$root/build" "$version" || status=1
# The Windows driver answers byte for byte as the Linux one: the same
# script text and the same line end, no carriage return.
want='window.__res(7,{"error":"unknown method nosuch"})'
got=$(printf '[7,"nosuch",[]]\n' | VALDRAKE_DATA_DIR="$tmp/driver-data" timeout 120 wine "$dir/bin/valdrake-headless.exe" | od -An -c)
if [ "$got" != "$(printf '%s\n' "$want" | od -An -c)" ]; then
  echo "headless driver under Wine: unexpected output:"; echo "$got"; status=1
fi
timeout 60 wineserver -k
kill "$broker_pid" 2>/dev/null; wait "$broker_pid"
exit $status
INNER
  echo "== windows: tests"
  local status=0
  HOME=$tmp/home LANG=C.UTF-8 LOCPATH=$tmp/locale WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" \
    timeout 2400 xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' bash "$inner" "$tmp" "$dir" "$root/$(build_dir normal)/bin/valdrake-standin-broker" "$(project_version)" "$root" || status=$?
  rm -rf "$tmp"
  return $status
}

# ctest's list of the tests that failed in a variant's last run ("n:name" lines).
failed_log() { echo "$(build_dir "${1/release/normal}")/Testing/Temporary/LastTestsFailed.log"; }

# The project's version (top CMakeLists.txt).
project_version() { sed -nE 's/^project\(ValdrakeUploader VERSION ([0-9.]+) .*/\1/p' "$root/CMakeLists.txt"; }

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$root/tests/tsan.supp"

failed=()
timings=()
run_start=$SECONDS
for v in "${variants[@]}"; do
  v_start=$SECONDS
  rm -f "$(failed_log "$v")"
  if [ "$v" = release ]; then
    echo "== release: build and end-to-end update"
    configure normal
    ninja -C "$(build_dir normal)" -j2
    run_suite normal -L release || failed+=("$v")
    continue
  fi
  if [ "$v" = debian12 ]; then
    echo "== debian12: package and install"
    deb=$(bash scripts/package.sh | tail -1) && bash scripts/debian12-check.sh "$deb" "$(project_version)" || failed+=("$v")
    continue
  fi
  echo "== $v: build"
  configure "$v"
  ninja -C "$(build_dir "$v")" -j2
  # The Windows installer, for its test under Wine.
  [ "$v" != windows ] || ninja -C "$(build_dir "$v")" -j2 installer
  if [ "$v" = windows ]; then
    # The stand-in and its broker come from the normal build.
    [ -f "$(build_dir normal)/build.ninja" ] || configure normal
    ninja -C "$(build_dir normal)" -j2 valdrake-standin-broker valdrake-standin valdrake-sign
    run_windows || failed+=("$v")
  else
    # The end-to-end release runs on demand only (the release variant).
    run_suite "$v" -LE release || failed+=("$v")
  fi
  timings+=("$(printf '%-8s %4d s' "$v" $((SECONDS - v_start)))")
done

echo "== time per variant (build and tests)"
printf '  %s\n' "${timings[@]}"
printf '  %-8s %4d s\n' all $((SECONDS - run_start))

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  # CI shows the tail of the output: the failed tests' names end it.
  for v in "${failed[@]}"; do
    [ ! -s "$(failed_log "$v")" ] || echo "  $v: $(cut -d: -f2- "$(failed_log "$v")" | paste -sd' ')"
  done
  exit 1
fi
echo "All test runs passed: ${variants[*]}"
