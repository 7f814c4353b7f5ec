#!/usr/bin/env bash
# Cross-builds the Windows tests with mingw-w64 and runs them under Wine with
# CTest, in a Wine prefix of this run's own (removed at the end) with one
# wineserver kept alive for the whole run. The tests' windows need an X
# display: without one the script runs itself again under its own Xvfb.
#
# Every Windows program carries the WebView2 shell, whose SDK is fetched with
# the .NET SDK: where `dotnet` is missing the stage says so in one line and is
# skipped, and under CI (CI=true) it fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v dotnet >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "the .NET SDK (dotnet) is missing, so the WebView2 SDK cannot be fetched: under CI the Windows build must run" >&2
    exit 1
  fi
  echo "the .NET SDK (dotnet) is missing: the Windows build and its tests are skipped (they need the WebView2 SDK)"
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
build="${QM_WIN_BUILD_DIR:-build-win}"
# The libraries, cross-built once into a prefix outside the clone and reused
# while their recipe stays the same.
libs="$(bash scripts/build-win-libs.sh)"
# The WebView2 SDK, fetched with dotnet at its pinned version and digest.
webview2="$(bash scripts/fetch-webview2.sh)"

# The update-signing key of this test build, made once per build folder: the
# tests sign their release manifests with its private half. A release build
# sets the real key's id and public half instead.
mkdir -p "$build"
key="$(cd "$build" && pwd)/test-signing-key.pem"
if [ ! -s "$key" ]; then
  openssl genpkey -algorithm ed25519 -out "$key.tmp" 2>/dev/null
  mv "$key.tmp" "$key"
fi
public_key="$(openssl pkey -in "$key" -pubout -outform DER 2>/dev/null | tail -c 32 | base64)"
# Stand-ins for the game plugin's files, installed as the release folder's
# plugin/ (a release build names the real plugin's folder).
plugin="$(cd "$build" && pwd)/test-plugin"
mkdir -p "$plugin"
printf 'plugin stand-in\n' >"$plugin/Quillmark.Plugin.dll"
printf 'core stand-in\n' >"$plugin/CorvaneDeckTracker.Core.dll"
printf '%s\n' 0.0.0 >"$plugin/version.txt"

# Release at -O2 as the Linux build, without its debug information: smaller
# programs start faster under Wine. Warnings are errors, as in the Linux build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DQM_WERROR=ON \
  -DQM_WIN_LIBS_PREFIX="$libs" -DQM_WEBVIEW2_DIR="$webview2" \
  -DMANIFEST_KEY_ID=2098-12 -DMANIFEST_PUBLIC_KEY="$public_key" \
  -DQM_TEST_SIGNING_KEY="$key" -DQM_PLUGIN_DIR="$plugin" >/dev/null
cmake --build "$build" -j "${QM_BUILD_JOBS:-$(nproc)}"

prefix="$(mktemp -d -t quillmark-wine-XXXXXX)"
export WINEPREFIX="$prefix"
# Tests that register something in the prefix (the setup's fake steam:
# handler) do so only in this one.
export QM_WINE_TEST_PREFIX="$prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap stop_wine EXIT
wineserver -p
wineboot -i >/dev/null 2>&1
# What the user's profile and registry hold before the tests: each test works
# in folders and keys of its own, so afterwards they must hold the same. Left out:
# what the system keeps for itself as it runs (Wine's own settings, the
# certificate stores and the URL cache of the TLS checks, the user's Classes
# key).
profile_files() {
  (cd "$prefix/drive_c/users" && find . -mindepth 1 | grep -v '^\./[^/]*/AppData/LocalLow/Microsoft' |
     LC_ALL=C sort)
}
user_keys() {
  wine reg query 'HKCU\Software' /s 2>/dev/null | tr -d '\r' | grep '^HKEY_' |
    grep -v -E '^HKEY_CURRENT_USER\\Software\\(Wine\\|Microsoft\\SystemCertificates|Classes$)' |
    LC_ALL=C sort
}
profile_files >"$prefix/profile.before"
user_keys >"$prefix/keys.before"
jobs="${QM_TEST_JOBS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 "$@" || status=$?
left="$(profile_files | LC_ALL=C comm -13 "$prefix/profile.before" -;
        user_keys | LC_ALL=C comm -13 "$prefix/keys.before" -)"
# Anything left fails the run, after the test results: each test works in
# folders and keys of its own and removes them.
if [ -n "$left" ]; then
  echo "the tests left these in the Wine user's profile and registry (each test must remove what it made):" >&2
  printf '%s\n' "$left" | sed 's/^/  /' >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
