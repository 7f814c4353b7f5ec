#!/usr/bin/env bash
# Builds everything and runs every test (CTest: the C++ tests, the page tests
# in headless Chromium and the display tests, each under its own Xvfb), then
# the Windows tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${QM_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
# Display tests share one machine with the rest; a test that fails is run once more.
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 "$@" || status=$?
# The Windows build of the core, cross-built and run under Wine.
bash scripts/test-windows.sh "$@" || status=$?
exit "$status"
