#!/usr/bin/env bash
# Writes a deb-src source list made from the system's own apt sources into a
# folder, for apt-get source with a list of its own: <folder>/sources.list
# (one-line entries) and <folder>/parts/*.sources (deb822 stanzas).
#
# Where the system's sources already carry deb-src entries, those are taken as
# they are; otherwise every deb entry is taken with its type turned to
# deb-src, its options, suites, components and signing keys kept. The files
# are the ones apt itself reads (Dir::Etc::SourceList and SourceParts, so
# APT_CONFIG is honoured); they are only read.
#
#   deb-src-list.sh <folder>
set -euo pipefail
out="${1:?usage: deb-src-list.sh <folder>}"
eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
list="${list:-/etc/apt/sources.list}"
parts="${parts:-/etc/apt/sources.list.d/}"

one_line=()
[ -f "$list" ] && one_line+=("$list")
deb822=()
for f in "$parts"*.list; do [ -f "$f" ] && one_line+=("$f"); done
for f in "$parts"*.sources; do [ -f "$f" ] && deb822+=("$f"); done

# deb822 stanzas are paragraphs; a stanza's Types field names its kinds.
deb822_src='BEGIN { RS = ""; FS = "\n"; OFS = "\n" }
  {
    types = ""
    for (i = 1; i <= NF; i++) if (tolower($i) ~ /^types:/) { types = " " substr($i, 7) " "; t = i }
    gsub(/[ \t]+/, " ", types)
    if (types !~ (" " want " ")) next
    $t = "Types: deb-src"
    print; print ""
  }'
has_src=0
if [ ${#one_line[@]} -gt 0 ] && grep -qE '^[[:space:]]*deb-src[[:space:]]' "${one_line[@]}"; then
  has_src=1
fi
if [ ${#deb822[@]} -gt 0 ] && [ -n "$(awk -v want=deb-src "$deb822_src" "${deb822[@]}")" ]; then
  has_src=1
fi
want=deb
[ "$has_src" = 1 ] && want=deb-src

mkdir -p "$out/parts"
rm -f "$out/parts/"*.sources
: >"$out/sources.list"
if [ ${#one_line[@]} -gt 0 ]; then
  awk -v want="$want" '$1 == want { if (want == "deb") $1 = "deb-src"; print }' "${one_line[@]}" >"$out/sources.list"
fi
for f in "${deb822[@]}"; do
  awk -v want="$want" "$deb822_src" "$f" >"$out/parts/$(basename "$f")"
  [ -s "$out/parts/$(basename "$f")" ] || rm -f "$out/parts/$(basename "$f")"
done
if [ ! -s "$out/sources.list" ] && [ -z "$(ls -A "$out/parts")" ]; then
  echo "deb-src-list: the system's apt sources ($list, $parts) have no deb or deb-src entry" >&2
  exit 1
fi
