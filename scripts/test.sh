#!/usr/bin/env bash
# The whole test suite: a normal build, then the same suite under
# AddressSanitizer+UBSan and under ThreadSanitizer. Installs what it needs.
#   scripts/test.sh              all three
#   scripts/test.sh normal|asan|tsan   one of them
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(normal asan tsan)

build_dir() {
  case $1 in
    normal) echo build ;;
    *) echo "build-$1" ;;
  esac
}

configure() {
  local v=$1 dir; dir=$(build_dir "$v")
  # Sanitizer builds use -O1: fast enough to run, quicker to compile.
  local san="" type=RelWithDebInfo flags=""
  case $v in
    asan) san="address,undefined" type=Debug flags="-O1" ;;
    tsan) san="thread" type=Debug flags="-O1" ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DCMAKE_CXX_FLAGS="$flags" -DVD_SANITIZE="$san" \
    -DVD_BUILD_TESTS=ON >/dev/null
}

# Every test runs inside a private display, session bus and unlocked keyring,
# with a fresh HOME, so nothing of the user's desktop is touched.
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
    dbus-run-session -- bash "$inner" "$dir" || status=$?
  rm -rf "$home" "$rt" "$inner"
  return $status
}

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$root/tests/tsan.supp"

failed=()
for v in "${variants[@]}"; do
  echo "== $v: build"
  configure "$v"
  ninja -C "$(build_dir "$v")" -j2
  run_suite "$v" || failed+=("$v")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed: ${variants[*]}"
