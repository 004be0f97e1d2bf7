# Running copies of the installed program under Wine, for the packaging
# tests (sourced). Without the web engine the program cannot make its window
# here: it starts itself once more without strict loading, and that copy
# waits on its message box, with no wake window.

# Whether a copy runs: Wine names the process by its Windows path.
copies() { pgrep -f '^[A-Za-z]:\\.*\\ValdrakeUploader\.exe( |$)' >/dev/null; }

# Waits (at most 2 min) until LOG holds the start lines of VERSION of both
# copies; the second starts only as the first ends. Fails when they do not.
await_second_copy() {
  local log=$1 version=$2
  for _ in $(seq 240); do
    [ "$(cat "$log" 2>/dev/null | grep -c "indul: Valdrake Uploader $version,")" -ge 2 ] && return 0
    sleep 0.5
  done
  return 1
}
