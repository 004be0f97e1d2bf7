#!/usr/bin/env bash
# The folders form layers that point one way: a file may include headers of
# its own folder and of folders to its left in the order below, never of one
# to its right; a folder's CMake libraries link only libraries of its own
# folder and of folders to its left. With one order for all, a loop between
# folders cannot form. There are no exceptions (CONTRIBUTING.md, "Layers").
#   scripts/check-layers.sh [ROOT]    exits 1 and names each offence
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

order=(core savedvars logs server background update shell bridge ui platform app)
# Not shipped: these may include any layer, and no layer may include them.
outside=(tests tools bench fuzz)

declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done
for d in "${outside[@]}"; do rank[$d]=outside; done

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard -- "$@"; }
else
  list() {
    local pat args=()
    for pat in "$@"; do args+=(-o -path "./$pat"); done
    find . -type f \( -false "${args[@]}" \) | sed 's|^\./||'
  }
fi

bad=0
offence() {
  echo "layers: $*"
  bad=1
}

# Includes.
while IFS= read -r file; do
  [ -f "$file" ] || continue
  from=${file%%/*}
  [ "$from" = "$file" ] && continue
  [ "${rank[$from]:-}" = outside ] && continue
  if [ -z "${rank[$from]:-}" ]; then
    # A folder that builds something needs a place; data folders do not.
    [ -f "$from/CMakeLists.txt" ] && offence "$file: folder $from/ has no place in the layer order"
    continue
  fi
  while IFS= read -r inc; do
    to=${inc%%/*}
    [ "$to" = "$from" ] && continue
    r=${rank[$to]:-}
    [ -z "$r" ] && continue
    if [ "$r" = outside ]; then
      offence "$file includes $inc: $to/ is not part of the program"
    elif [ "$r" -gt "${rank[$from]}" ]; then
      offence "$file includes $inc: $to/ is above $from/"
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(list '*.h' '*.hpp' '*.cpp' '*.cc' '*.c')

# CMake libraries: which folder defines each, then whom each folder links.
declare -A libdir
for d in "${order[@]}"; do
  [ -f "$d/CMakeLists.txt" ] || continue
  while IFS= read -r lib; do libdir[$lib]=$d; done < <(
    grep -o 'add_library([[:space:]]*vd_[A-Za-z0-9_]*' "$d/CMakeLists.txt" | sed 's/.*(\s*//')
done
for d in "${order[@]}"; do
  [ -f "$d/CMakeLists.txt" ] || continue
  while IFS= read -r lib; do
    to=${libdir[$lib]:-}
    [ -z "$to" ] || [ "$to" = "$d" ] && continue
    [ "${rank[$to]}" -le "${rank[$d]}" ] && continue
    offence "$d/CMakeLists.txt links $lib: $to/ is above $d/"
  done < <(tr '\n' ' ' <"$d/CMakeLists.txt" | grep -o 'target_link_libraries([^)]*)' | grep -o 'vd_[A-Za-z0-9_]*' |
    sort -u)
done

[ $bad -eq 0 ] && echo "layers: every include and link points down the order: ${order[*]}"
exit $bad
