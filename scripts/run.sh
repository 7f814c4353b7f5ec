#!/usr/bin/env bash
# Builds the companion and starts it with --advanced. Where no game is present
# (no QUILLMARK_SESSIONS_ROOT given), a small demo match is written to a
# temporary folder, shown by the companion and removed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Quillmark is a desktop program: run this in a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  exit 1
fi
echo "checking the Debian and npm packages that building and running Quillmark need…"
bash scripts/install-deps.sh run
source scripts/configure.sh
build="${QM_BUILD_DIR:-build}"
echo "configuring the build in $build/…"
qm_configure "$build"
echo "building Quillmark in $build/ (a first build takes several minutes)…"
cmake --build "$build" -j "$(nproc)" --target Quillmark qm_make_fixture

exe="$build/src/app/Quillmark"
demo=""
cleanup() { if [ -n "$demo" ]; then rm -rf "$demo"; fi; }
trap cleanup EXIT
if [ -z "${QUILLMARK_SESSIONS_ROOT:-}" ]; then
  demo="$(mktemp -d -t quillmark-demo-XXXXXX)"
  "$build/tests/fixtures/qm_make_fixture" "$demo" >/dev/null
  export QUILLMARK_SESSIONS_ROOT="$demo/sessions"
  export QUILLMARK_CARDDB="$demo/carddb"
  export QUILLMARK_TRACKER_PREFS="$demo/tracking.json"
  echo "Quillmark runs in the tray: its menu's Main item opens the viewer on a demo match, and Quit ends it."
else
  echo "Quillmark runs in the tray: its menu's Main item opens the viewer, and Quit ends it."
fi
status=0
"$exe" --advanced "$@" || status=$?
exit "$status"
