#!/usr/bin/env bash
# The real program with --advanced on the demo match: the tray's Main item
# opens the viewer window, which shows the match. Screenshots at the window's
# default and minimum sizes are kept in the artifacts folder.
set -euo pipefail
exe="$1"
fixture="$2"
artifacts="${3:-}"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1600x1000 "$0" "$@"
desktop_start

desktop_demo_match "$fixture"

"$exe" --advanced 2>"$desktop_tmp/err" & app=$!
desktop_pids+=($app)

wait_for_tray_icon || fail "the tray never took in the icon"
tray_menu_pick Down Return
wait_for 15 window_named "^Quillmark v0\.2\.78$" || fail "Main did not open the viewer window"
wid=$(window_named "^Quillmark v0\.2\.78$" | head -n1)

# The window as it opens, at its default size, then at its minimum size; each
# screenshot once the page is drawn and its pictures are in, kept in the
# artifacts folder.
size_of() { xwininfo -id "$wid" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w "x" h}'; }
shoot() {
  local shot="$desktop_tmp/viewer-$1.png" deviation
  deviation=$(screenshot_until_drawn "$wid" "$shot" 0.02 30) || fail "the viewer window is blank at its $1 size"
  echo "viewer screenshot at its $1 size ($(size_of)) deviation $deviation"
  sleep 1 && import -window "$wid" "$shot"  # once more, with the pictures in
  if [ -n "$artifacts" ]; then mkdir -p "$artifacts" && cp "$shot" "$artifacts/viewer-$1.png"; fi
}
sleep 2  # the page loads the card data and the pictures
[ "$(size_of)" = 1200x780 ] || fail "the viewer opened at $(size_of), not 1200x780"
shoot default
xdotool windowsize --sync "$wid" 640 560 >/dev/null 2>&1 || xdotool windowsize "$wid" 640 560
wait_for 5 sh -c "xwininfo -id $wid | grep -q '^  Width: 640'" || fail "the viewer did not take its minimum size"
sleep 1
shoot minimum
kill -0 "$app" || fail "the program ended"
echo "1 passed, 0 failed"
