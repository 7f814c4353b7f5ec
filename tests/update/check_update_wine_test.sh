#!/usr/bin/env bash
# `Quillmark.exe --check-update` under Wine against a release host and an
# object store on 127.0.0.1 (plain HTTP, named through QUILLMARK_UPDATE_API
# and QUILLMARK_UPDATE_R2). The program is built with this test build's
# signing key; manifests are signed here with its private half by openssl.
#
#   check_update_wine_test.sh <Quillmark.exe> <local_server.py> <signing key>
set -euo pipefail
exe="$1"
server="$2"
key="$3"

source "$(dirname "$0")/../test_support/wine_data_folder.sh"
work="$(mktemp -d -t qm-check-update-XXXXXX)"
pids=()
keep_data_folder
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  restore_data_folder
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

start_server() {
  local dir="$work/$1"
  mkdir -p "$dir/root"
  : >"$dir/requests.log"
  python3 "$server" --root "$dir/root" --log "$dir/requests.log" --port-file "$dir/port" &
  pids+=($!)
  for _ in $(seq 1 400); do
    [ -s "$dir/port" ] && return 0
    sleep 0.025
  done
  echo "the $1 server did not report its port" >&2
  exit 1
}
origin() { echo "http://127.0.0.1:$(cat "$work/$1/port")"; }

start_server host
start_server store
host="$(origin host)"
store="$(origin store)"

check() {
  local name="$1" expected="$2"
  shift 2
  local out code=0
  out="$(env -u QUILLMARK_UPDATE -u QUILLMARK_UPDATE_PRERELEASES "$@" wine "$exe" --check-update 2>/dev/null)" || code=$?
  if [ "$out" = "$expected" ] && [ "$code" -eq 0 ]; then
    echo "ok: $name: $out"
  else
    echo "FAILED: $name: expected '$expected' (exit 0), got '$out' (exit $code)"
    failures=$((failures + 1))
  fi
}
with_hosts=(QUILLMARK_UPDATE_API="$host/releases" QUILLMARK_UPDATE_R2="$store/")

# A manifest for `version` whose installer is `installer`, signed over the
# fields the program checks; with `tamper`, its policy is changed to
# "optional" after signing.
signed_manifest() {
  local version="$1" installer="$2" tamper="${3:-}"
  local url="$store/v$version/Quillmark_${version}_x64-setup.exe"
  local size sha text signature
  size="$(stat -c %s "$installer")"
  sha="$(sha256sum "$installer" | cut -d' ' -f1)"
  text="quillmark-manifest-v1
key=2098-12
version=$version
tag=v$version
channel=stable
policy=recommended
deadline=
minSupportedVersion=
url=$url
size=$size
sha256=$sha"
  printf '%s' "$text" >"$work/signing-text"
  signature="$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/signing-text" | base64 -w0)"
  local policy=""
  [ -n "$tamper" ] && policy='"policy":"optional",'
  printf '{"schema":1,"version":"%s","tag":"v%s",%s"url":"%s","size":%s,"sha256":"%s","signature":{"alg":"ed25519","key":"2098-12","value":"%s"}}' \
    "$version" "$version" "$policy" "$url" "$size" "$sha" "$signature"
}
release_list() {
  printf '[{"tag_name":"v%s","assets":[{"name":"release.json","browser_download_url":"%s/release.json"}]}]' "$1" "$host"
}

check "updates off" "update: off" QUILLMARK_UPDATE=off

echo '[]' >"$work/host/root/releases"
check "no newer release" "update: 0.2.78 is current" "${with_hosts[@]}"

installer="$work/store/root/v0.2.79/Quillmark_0.2.79_x64-setup.exe"
mkdir -p "$(dirname "$installer")"
{ printf 'MZ'; head -c 1048576 /dev/zero | tr '\0' 'q'; } >"$installer"
signed_manifest 0.2.79 "$installer" >"$work/host/root/release.json"
release_list 0.2.79 >"$work/host/root/releases"
check "a signed newer release is staged" "update: 0.2.78 -> 0.2.79 (staged)" "${with_hosts[@]}"

# A newer manifest whose policy was changed after signing.
: >"$work/store/requests.log"
installer="$work/store/root/v0.2.80/Quillmark_0.2.80_x64-setup.exe"
mkdir -p "$(dirname "$installer")"
{ printf 'MZ'; head -c 1048576 /dev/zero | tr '\0' 'r'; } >"$installer"
signed_manifest 0.2.80 "$installer" tampered >"$work/host/root/release.json"
release_list 0.2.80 >"$work/host/root/releases"
check "a tampered manifest is refused" \
  "update: failed: The update manifest signature does not match." "${with_hosts[@]}"
[ -s "$work/store/requests.log" ] \
  && { echo "FAILED: something was downloaded for the tampered manifest"; failures=$((failures + 1)); }

exit "$failures"
