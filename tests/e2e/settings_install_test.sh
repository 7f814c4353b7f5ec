#!/usr/bin/env bash
# The real program with --advanced, QUILLMARK_OPEN_SETTINGS and
# QUILLMARK_OPEN_INSTALL: both windows open on their own pages with their
# titles; the site link dragged from the settings page into the install window
# is refused there and the install page stays; the install page's header moves
# its window and its × hides it while the program runs on. The site's address
# is the one the program gives the page (the match service's built-in base
# address). Screenshots of both pages, the settings page at the size it is
# made with, are kept in the artifacts folder.
set -euo pipefail
exe="$1"
fixture="$2"
artifacts="${3:-}"
# The match service's host the build names; its address is the site's.
service_host="${4:-api.quillmark.app}"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1280x1000 "$0" "$@"
desktop_start

desktop_demo_match "$fixture"
export QUILLMARK_OPEN_SETTINGS=1 QUILLMARK_OPEN_INSTALL=1

"$exe" --advanced 2>"$desktop_tmp/err" & app=$!
desktop_pids+=($app)

settings_title="^Quillmark v0\.2\.78 — Settings$"
install_title="^Quillmark Plugin Installation$"
wait_for 20 window_named "$settings_title" || fail "no settings window"
wait_for 20 window_named "$install_title" || fail "no install window"
s=$(window_named "$settings_title" | head -n1)
i=$(window_named "$install_title" | head -n1)

# Side by side, so that neither covers the other.
xdotool windowmove --sync "$s" 0 0 >/dev/null 2>&1 || true
xdotool windowmove --sync "$i" 700 600 >/dev/null 2>&1 || true
sleep 0.5

drawn=0
deviation=$(screenshot_until_drawn "$s" "$desktop_tmp/settings.png" 0.02 40) && drawn=1
echo "settings page screenshot deviation $deviation"
[ "$drawn" = 1 ] || fail "the settings page is blank"
drawn=0
deviation=$(screenshot_until_drawn "$i" "$desktop_tmp/install.png" 0.02 40) && drawn=1
echo "install page screenshot deviation $deviation"
[ "$drawn" = 1 ] || fail "the install page is blank"
sleep 2  # the settings page's first refresh
size=$(xwininfo -id "$s" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 600x760 ] || fail "the settings window is $size, not its creation size 600x760"
import -window "$s" "$desktop_tmp/settings.png"
if [ -n "$artifacts" ]; then
  mkdir -p "$artifacts"
  cp "$desktop_tmp/settings.png" "$artifacts/settings-page.png"
  cp "$desktop_tmp/install.png" "$artifacts/install-page.png"
fi

abs_xy() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }
read -r sx sy < <(abs_xy "$s")
read -r ix iy < <(abs_xy "$i")

# Drag the header's site link (at 225, 92 in the settings page) and drop it on
# the install page: a navigation to the site, which the install window
# refuses.
fx=$((sx + 225)); fy=$((sy + 92)); tx=$((ix + 200)); ty=$((iy + 150))
xdotool mousemove "$fx" "$fy" mousedown 1
sleep 0.3
for k in $(seq 1 30); do
  xdotool mousemove $((fx + (tx - fx) * k / 30)) $((fy + (ty - fy) * k / 30))
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1
refused() { grep -qxF "[install] refused navigation to https://$service_host/" "$desktop_tmp/err"; }
wait_for 5 refused || fail "the install window did not refuse the site's address"
sleep 0.5
screenshot_until_drawn "$i" "$desktop_tmp/install-after.png" 0.02 5 >/dev/null \
  || fail "the install page went blank after the refusal"

# The install page's header moves its undecorated window.
xdotool windowactivate --sync "$i" >/dev/null 2>&1 || true
read -r ix iy < <(abs_xy "$i")
xdotool mousemove $((ix + 120)) $((iy + 22)) mousedown 1
sleep 0.3
for k in $(seq 1 20); do xdotool mousemove $((ix + 120 - k * 8)) $((iy + 22 - k * 10)); sleep 0.05; done
sleep 0.3
xdotool mouseup 1
moved() { local x y; read -r x y < <(abs_xy "$i"); [ "$x" -lt $((ix - 100)) ] && [ "$y" -lt $((iy - 100)) ]; }
wait_for 5 moved || fail "dragging the install page's header did not move its window"

# × on the install page hides its window; the program runs on.
read -r ix iy < <(abs_xy "$i")
xdotool mousemove $((ix + 395)) $((iy + 23)) click 1
gone() { ! window_named "$install_title" >/dev/null 2>&1; }
wait_for 5 gone || fail "× did not hide the install window"
sleep 1
kill -0 "$app" 2>/dev/null || fail "the program ended"
window_named "$settings_title" >/dev/null || fail "the settings window went away"
echo "1 passed, 0 failed"
