#!/usr/bin/env bash
# The whole program with a real tray host: the icon appears, a left click opens
# the settings window, the menu's Main item opens the viewer (with --advanced),
# and Quit ends the process with code 0. Runs inside its own Xvfb.
set -euo pipefail
exe="$1"
artifacts="${2:-}"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1280x800 "$0" "$@"
desktop_start
tmp="$desktop_tmp"

"$exe" --advanced 2>"$tmp/err" & app=$!
desktop_pids+=($app)

wait_for_tray_icon || fail "the tray never took in the icon"
echo "tray icon at $icon_x,$icon_y"

xdotool mousemove "$icon_x" "$icon_y" click 1
wait_for 15 window_named "^Quillmark v0\.2\.78 — Settings$" || fail "a left click did not open the settings window"
echo "left click opened the settings window"

# The menu: Main, Overlay, Settings…, Install plugin, Reset overlay size, Quit.
xdotool mousemove "$icon_x" "$icon_y" click 3
sleep 0.8
if [ -n "$artifacts" ]; then
  mkdir -p "$artifacts" && import -window root "$artifacts/tray-menu.png" 2>/dev/null || true
fi
xdotool key Down Return
wait_for 15 window_named "^Quillmark v0\.2\.78$" || fail "Main did not open the viewer window"
echo "Main opened the viewer window"

tray_menu_pick Up Return
code=0
for _ in $(seq 1 50); do
  if ! kill -0 "$app" 2>/dev/null; then break; fi
  sleep 0.2
done
if kill -0 "$app" 2>/dev/null; then fail "Quit did not end the program"; fi
wait "$app" || code=$?
[ "$code" -eq 0 ] || fail "Quit ended the program with code $code"
echo "Quit ended the program with code 0"
echo "1 passed, 0 failed"
