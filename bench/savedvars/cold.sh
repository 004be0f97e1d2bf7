#!/usr/bin/env bash
# SavedVariables the way a player meets them: a cold valdrake-headless that
# answers one "scan", and one that runs the people sync (read, the stand-in
# server's answer, write-back), each on a generated file in a game folder
# with one small log, beside `lua5.4 -e "dofile(...)"` on the same file in the
# same run. CPU seconds (user + system) and peak RSS of the whole child
# process from /usr/bin/time, best of interleaved runs. Prints table rows.
#   bench/savedvars/cold.sh BUILD SIZE_BYTES REPS [BEFORE_BIN_DIR]
# BEFORE_BIN_DIR holds a valdrake-headless of an earlier tree: its rows are
# measured in the same run.
set -euo pipefail
build=$1 size=$2 reps=$3 before=${4:-}
bin=$build/bin

work=$(mktemp -d)
standin=""
cleanup() {
  [ -n "$standin" ] && kill "$standin" 2>/dev/null && wait "$standin" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wow=$work/wow
sv=$wow/WTF/Account/ACC/SavedVariables/Valdrake.lua
mkdir -p "$(dirname "$sv")" "$wow/Logs" "$wow/Interface/AddOns/Valdrake" "$work/data" "$work/home/run"
chmod 700 "$work/home/run"
"$bin/gen_sv" "$size" "$work/pristine.lua"
cp "$work/pristine.lua" "$sv"
"$bin/gen-combatlog" "$wow/Logs/WoWCombatLog-120123_200000.txt" --size 64K >/dev/null
bytes=$(stat -c %s "$sv")

# The stand-in server holds a people table the file lacks, so every sync
# writes the file back.
cat >"$work/seed.json" <<'SEED'
{"accounts": [{"user": "Bench", "password": "bench", "keys": ["k1"],
  "people": {"Zed-Realm": {"note": "from the server", "rank": 3}}}]}
SEED
"$bin/valdrake-standin" --http --port 0 --quiet --seed "$work/seed.json" --parent-pid $$ >"$work/origin" &
standin=$!
for _ in $(seq 100); do [ -s "$work/origin" ] && break; sleep 0.1; done
origin=$(head -1 "$work/origin")
printf '{"user": "Bench", "key": "k1", "server": "%s", "wow": "%s", "uploaded": {}}\n' "$origin" "$wow" \
  >"$work/data/config.json"

cat "$sv" >/dev/null
# "cpuSeconds peakKiB" of one run of the command, its input from $1.
measure() {
  local input=$1
  shift
  { HOME=$work/home XDG_RUNTIME_DIR=$work/home/run VALDRAKE_DATA_DIR=$work/data LANG=C.UTF-8 \
      /usr/bin/time -f "%U %S %M" "$@" <"$input" >"$work/out"; } 2>&1 | tail -1 | awk '{print $1 + $2, $3}'
}
printf '[1,"scan",[]]\n!wait\n' >"$work/scan.in"
printf '!tick people\n!wait\n' >"$work/people.in"
: >"$work/empty.in"

declare -A cpu mem
keep() {  # name cpu kib: keeps the lowest CPU figure and its memory
  if [ -z "${cpu[$1]:-}" ] || awk -v a="$2" -v b="${cpu[$1]}" 'BEGIN{exit !(a < b)}'; then
    cpu[$1]=$2
    mem[$1]=$3
  fi
}
check() {  # the command did its work: the scan's answer, the written file
  case $1 in
    scan) grep -q '"sessions"\|WoWCombatLog' "$work/out" || { echo "scan gave no list" >&2; cat "$work/out" >&2; exit 1; } ;;
    people) grep -q 'Zed-Realm' "$sv" || { echo "people sync wrote nothing" >&2; exit 1; } ;;
  esac
}
hosts=(after)
[ -n "$before" ] && hosts+=(before)
for _ in $(seq "$reps"); do
  for who in "${hosts[@]}"; do
    d=$bin
    [ "$who" = before ] && d=$before
    # shellcheck disable=SC2046
    keep "scan-$who" $(measure "$work/scan.in" "$d/valdrake-headless")
    check scan
    cp "$work/pristine.lua" "$sv"
    keep "people-$who" $(measure "$work/people.in" "$d/valdrake-headless")
    check people
    cp "$work/pristine.lua" "$sv"
  done
  # shellcheck disable=SC2046
  keep lua $(measure "$work/empty.in" lua5.4 -e "dofile('$sv')")
  # shellcheck disable=SC2046
  keep start $(measure "$work/empty.in" "$bin/valdrake-headless")
done

row() {  # work name
  awk -v w="$1" -v o="${cpu[$2]}" -v l="${cpu[lua]}" -v mo="${mem[$2]}" -v ml="${mem[lua]}" -v b="$bytes" 'BEGIN{
    printf "ROW\t%s, %.0f MiB\t%.3f s CPU\tlua5.4 dofile %.3f s CPU\t1/%.1f\tpeak %.0f MiB = %.2fx file (lua %.2fx)\n",
      w, b / 1048576, o, l, (o > 0 ? l / o : 0), mo / 1024, mo * 1024 / b, ml * 1024 / b }'
}
for who in "${hosts[@]}"; do
  row "cold valdrake-headless: one scan ($who)" "scan-$who"
  row "cold valdrake-headless: people sync read + write-back ($who)" "people-$who"
done
awk -v o="${cpu[start]}" -v m="${mem[start]}" 'BEGIN{
  printf "ROW\tcold valdrake-headless: start and stop, no call\t%.3f s CPU\t-\t-\tpeak %.0f MiB\n", o, m / 1024 }'
