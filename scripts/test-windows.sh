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
# Release at -O2 as the Linux build, without its debug information: smaller
# programs start faster under Wine.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "${QM_BUILD_JOBS:-$(nproc)}"

prefix="$(mktemp -d -t quillmark-wine-XXXXXX)"
export WINEPREFIX="$prefix"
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
