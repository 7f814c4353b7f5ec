#!/usr/bin/env bash
# Runs a command on a fresh virtual X display (xvfb-run -a picks a free one)
# with openbox as the window manager, and stops openbox afterwards.
#
# Several of these may start at once (ctest -j, other test suites): each run
# starts its search for a free display at a number of its own, and a run that
# finds its display already in use (openbox refuses to start beside another
# window manager) is tried again on another display.
set -euo pipefail
if [ -z "${QM_WITH_OPENBOX_INNER:-}" ]; then
  for attempt in 1 2 3; do
    start=$(( 100 + (RANDOM + $$ * 7 + attempt * 131) % 800 ))
    set +e
    xvfb-run -a -n "$start" -s "-screen 0 1920x1080x24 -nolisten tcp" \
      env QM_WITH_OPENBOX_INNER=1 "$0" "$@"
    code=$?
    set -e
    [ "$code" -ne 75 ] && exit "$code"
    echo "display in use; trying another one" >&2
  done
  exit 1
fi
# A fresh display has no windows yet; one that has them is another run's.
if ! xwininfo -root -children 2>/dev/null | grep -q '^ *0 children'; then
  exit 75
fi
openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
trap 'kill "$openbox_pid" 2>/dev/null || true; wait "$openbox_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.05
done
sleep 0.2
if ! kill -0 "$openbox_pid" 2>/dev/null; then
  exit 75  # another window manager holds this display
fi
export QM_REQUIRE_DISPLAY=1
"$@"
