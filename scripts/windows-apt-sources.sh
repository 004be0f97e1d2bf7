# Sourced by the scripts that build the Windows program's libraries from
# Debian's source packages: a private apt whose source list is the machine's
# own Debian entries of its release, as deb-src, with a state folder of its
# own. The machine's apt configuration is left as it is and no repository
# address is written anywhere.
#   private_apt_sources FOLDER    fills the array apt_opts for apt-get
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
