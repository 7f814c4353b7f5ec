#!/usr/bin/env bash
# The real program with --advanced on the demo match: the tray's Main item
# opens the viewer window, which shows the match. A screenshot is kept in the
# artifacts folder for a person to look at.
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
xdotool windowsize "$wid" 1400 900
sleep 2  # the page loads the card data and the pictures
shot="$desktop_tmp/viewer.png"
drawn=0
deviation=$(screenshot_until_drawn "$wid" "$shot" 0.02 30) && drawn=1
echo "viewer screenshot deviation $deviation"
sleep 1 && import -window "$wid" "$shot"  # once more, with the pictures in
if [ -n "$artifacts" ]; then mkdir -p "$artifacts" && cp "$shot" "$artifacts/viewer-demo.png"; fi
[ "$drawn" = 1 ] || fail "the viewer window is blank"
kill -0 "$app" || fail "the program ended"
echo "1 passed, 0 failed"
