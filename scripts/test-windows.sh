#!/usr/bin/env bash
# Cross-builds the Windows tests with mingw-w64 and runs them under Wine with
# CTest, in a Wine prefix of this run's own (removed at the end) with one
# wineserver kept alive for the whole run. The tests' windows need an X
# display: without one the script runs itself again under its own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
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

# Release at -O2 as the Linux build, without its debug information: smaller
# programs start faster under Wine. Warnings are errors, as in the Linux build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DQM_WERROR=ON \
  -DQM_WIN_LIBS_PREFIX="$libs" -DQM_WEBVIEW2_DIR="$webview2" \
  -DMANIFEST_KEY_ID=2098-12 -DMANIFEST_PUBLIC_KEY="$public_key" \
  -DQM_TEST_SIGNING_KEY="$key" >/dev/null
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
jobs="${QM_TEST_JOBS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 "$@"
