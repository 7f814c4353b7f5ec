#!/usr/bin/env bash
# Builds everything and runs every test (CTest: the C++ tests, the page tests
# in headless Chromium and the display tests, each under its own Xvfb), after
# a packager's Release build and the fuzz targets (a few seconds each). The
# Windows build and its tests under Wine (scripts/test-windows.sh) share
# nothing with these and run beside them from the start, their lines marked
# "[windows]".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# In a process group of its own, so that it ends with this script whichever
# way this ends.
set -m
( set +e +m
  bash scripts/test-windows.sh "$@" 2>&1 </dev/null | sed -u 's/^/[windows] /'
  exit "${PIPESTATUS[0]}" ) &
windows=$!
set +m
trap 'kill -- -"$windows" 2>/dev/null || true' EXIT
source scripts/configure.sh
build="${QM_BUILD_DIR:-build}"
# The project's own build, the same tree and options as run.sh's: warnings
# are errors, the standard library checks its preconditions.
qm_configure "$build"
cmake --build "$build" -j "$(nproc)"

# A packager's build: Release with the compiler's own settings, warnings
# shown but not fatal. It must build.
echo "release build in $build-release"
cmake -S . -B "$build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build-release" -j "$(nproc)"

# The fuzz targets, built with Clang, each run for a few seconds from its seeds.
echo "fuzz build in $build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build-fuzz" -j "$(nproc)" --target qm_fuzz

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
ctest --test-dir "$build-fuzz" -L fuzz --output-on-failure -j "$jobs"
# Display tests share one machine with the rest; a test that fails is run once more.
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 "$@" || status=$?
if command -v dotnet >/dev/null 2>&1 || [ "${CI:-}" = true ]; then
  echo "Linux tests done; waiting for the Windows build and tests"
else
  echo "Linux tests done (the Windows stage was skipped: no .NET SDK)"
fi
wait "$windows" || status=$?
trap - EXIT
exit "$status"
