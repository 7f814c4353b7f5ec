#!/usr/bin/env bash
# Builds the companion and starts it. Where no game is present, a small demo
# match is written to a temporary folder and the companion shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${QM_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quillmark
if cmake --build "$build" --target help | grep -q qm_make_fixture; then
  cmake --build "$build" --target qm_make_fixture >/dev/null
fi

exe="$build/src/app/Quillmark"
fixture="$build/tests/fixtures/qm_make_fixture"
if [ -z "${QUILLMARK_SESSIONS_ROOT:-}" ] && [ -x "$fixture" ]; then
  demo="$(mktemp -d -t quillmark-demo-XXXXXX)"
  "$fixture" "$demo"
  export QUILLMARK_SESSIONS_ROOT="$demo/sessions"
  export QUILLMARK_CARDDB="$demo/carddb"
  export QUILLMARK_TRACKER_PREFS="$demo/tracking.json"
  echo "demo match in $demo"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting under Xvfb" >&2
  exec xvfb-run -a "$exe" --advanced "$@"
fi
exec "$exe" --advanced "$@"
