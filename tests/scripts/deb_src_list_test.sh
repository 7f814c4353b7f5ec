#!/usr/bin/env bash
# scripts/deb-src-list.sh over apt configurations of the test's own (APT_CONFIG
# pointing apt's source files into a scratch folder): deb entries of both
# formats turned to deb-src with everything else kept, a system that already
# has deb-src entries taken as it is, no entry at all refused, and the
# system's files left unchanged.
#
#   deb_src_list_test.sh <deb-src-list.sh>
set -euo pipefail
script="$1"
work="$(mktemp -d -t qm-deb-src-XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A system whose apt sources live in $work/<name>/etc; prints the list made.
run_case() {
  local name="$1" etc="$work/$1/etc"
  printf 'Dir::Etc "%s/";\n' "$etc" >"$work/$name/apt.conf"
  (cd "$etc" && find . -type f -exec sha256sum {} + | sort) >"$work/$name/before"
  local status=0
  APT_CONFIG="$work/$name/apt.conf" bash "$script" "$work/$name/out" 2>"$work/$name/err" || status=$?
  (cd "$etc" && find . -type f -exec sha256sum {} + | sort) >"$work/$name/after"
  cmp -s "$work/$name/before" "$work/$name/after" || fail "$name: the system's files changed"
  return "$status"
}
same() {
  local name="$1" file="$2" expected="$3"
  if [ "$(cat "$work/$name/out/$file")" != "$expected" ]; then
    fail "$name: $file is"; cat "$work/$name/out/$file"; echo "--- expected"; echo "$expected"
  fi
}

# Only deb entries: each becomes deb-src, options, suites, components and
# keys kept (an inline key of several lines included); comments, deb-src-less
# stanzas of other types and files apt does not read are left out.
mkdir -p "$work/binary/etc/sources.list.d"
cat >"$work/binary/etc/sources.list" <<'LIST'
# the main archive
deb [arch=amd64 signed-by=/usr/share/keyrings/main.gpg] file:/srv/mirror/debian bookworm main contrib
#deb file:/srv/old bookworm main
deb file:/srv/mirror/security bookworm-security main
LIST
cat >"$work/binary/etc/sources.list.d/extra.sources" <<'SOURCES'
Types: deb
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPLkeyline
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-future
URIs: file:/srv/other
Suites: other
Components: main
SOURCES
printf 'deb file:/srv/disabled bookworm main\n' >"$work/binary/etc/sources.list.d/off.list.disabled"
run_case binary || fail "binary: refused: $(cat "$work/binary/err")"
same binary sources.list 'deb-src [arch=amd64 signed-by=/usr/share/keyrings/main.gpg] file:/srv/mirror/debian bookworm main contrib
deb-src file:/srv/mirror/security bookworm-security main'
same binary parts/extra.sources 'Types: deb-src
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPLkeyline
 -----END PGP PUBLIC KEY BLOCK-----'
[ ! -e "$work/binary/out/parts/off.list.disabled" ] || fail "binary: a disabled file was read"

# deb-src entries already there: those are the list, as they are; the deb
# entries beside them are not turned into duplicates.
mkdir -p "$work/sources/etc/sources.list.d"
cat >"$work/sources/etc/sources.list" <<'LIST'
deb file:/srv/mirror/debian bookworm main
deb-src  file:/srv/src/debian   bookworm main
LIST
cat >"$work/sources/etc/sources.list.d/both.sources" <<'SOURCES'
Types: deb deb-src
URIs: file:/srv/src/both
Suites: bookworm
Components: main non-free

Types: deb
URIs: file:/srv/mirror/only-binary
Suites: bookworm
Components: main
SOURCES
run_case sources || fail "sources: refused: $(cat "$work/sources/err")"
same sources sources.list 'deb-src  file:/srv/src/debian   bookworm main'
same sources parts/both.sources 'Types: deb-src
URIs: file:/srv/src/both
Suites: bookworm
Components: main non-free'

# No entry at all: a clear refusal, not an empty list.
mkdir -p "$work/empty/etc/sources.list.d"
printf '# nothing here\n' >"$work/empty/etc/sources.list"
if run_case empty; then
  fail "empty: a system without entries was accepted"
elif ! grep -q "no deb or deb-src entry" "$work/empty/err"; then
  fail "empty: the refusal does not say why: $(cat "$work/empty/err")"
fi

[ "$failures" -eq 0 ] && echo "ok: deb-src lists from the system's apt sources"
exit $((failures > 0))
