# Sourced by the scripts that build the Windows program's libraries from
# Debian's source packages: the cache around a recipe and the private apt
# that fetches the sources.

# Looks for this recipe's result: a folder in the cache named by NAME and a
# hash of the calling script, this file, the toolchain file and the compiler.
# Found, it prints the folder and ends the script. Otherwise it sets out (the
# folder to make), work (a temporary folder, removed at exit) and stage (an
# empty folder in it, which recipe_done moves to out).
#   recipe_cache NAME
recipe_cache() {
  local hash
  hash=$( { cat "$0" "${BASH_SOURCE[0]}" "$root/cmake/mingw-w64.cmake"; x86_64-w64-mingw32-gcc-posix --version; } |
    sha256sum | cut -c1-16)
  cache_root=${VD_WINDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/valdrake-windeps}
  out=$cache_root/$1$hash
  if [ -f "$out/.complete" ]; then
    echo "$out"
    exit 0
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  stage=$work/prefix
  mkdir -p "$stage"
}

# The staged folder becomes the cached result, marked complete; prints it.
recipe_done() {
  touch "$stage/.complete"
  mkdir -p "$cache_root"
  rm -rf "$out"
  mv "$stage" "$out"
  echo "$out"
}

# A private apt whose source list is the machine's own Debian entries of its
# release, as deb-src, with a state folder of its own: the machine's apt
# configuration is left as it is and no repository address is written
# anywhere. Fills the array apt_opts for apt-get.
#   private_apt_sources FOLDER
private_apt_sources() {
  apt_dir=$1
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  . /etc/os-release
  codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
  : >"$apt_dir/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    awk -v c="$codename" '
      $1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ ("^" c "([-/]|$)")) { sub(/^deb[ \t]/, "deb-src "); print }
      }' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      BEGIN { RS = ""; ORS = "\n\n" }
      {
        keep = 0; n = split($0, lines, "\n"); out = ""
        for (k = 1; k <= n; k++) {
          l = lines[k]
          if (l ~ /^Suites:/) { m = split(l, s, /[ \t]+/); for (j = 2; j <= m; j++) if (s[j] ~ ("^" c "([-/]|$)")) keep = 1 }
          if (l ~ /^Types:/) l = "Types: deb-src"
          out = out l "\n"
        }
        if (keep) print out
      }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      $1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ ("^" c "([-/]|$)")) { sub(/^deb[ \t]/, "deb-src "); print }
      }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1"
  )
}
