#!/usr/bin/env bash
# The real program's overlays around the game's start: sheets turned on from
# the tray before the game runs stand at the work area's edges and move onto
# the game at its size once it starts; turned off again, the home badge stands
# over the game at 283 x 58 for every 1080 rows of the game's client height,
# 72 rows per 1080 below its top, its violet plate filling the cut outline with
# the whole wordmark inside, at three game sizes (a screenshot's pixels).
set -euo pipefail
exe="$1"
fixture="$2"
fake_game="$3"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 3900x2300 "$0" "$@"
desktop_start
source "$here/../test_support/overlay_windows.sh"

desktop_demo_match "$fixture"

start_companion "$exe"
# The viewer's page polls the match, which keeps the live flags current.
open_viewer_aside 3000 1400

# Turned on from the tray with no game: both sheets at the work area's top
# edges, at the default size for the work area's height.
tray_menu_pick Down Down Return
wait_for 15 local_sheet || fail "the tray switch showed no local sheet"
wait_for 5 opponent_sheet || fail "the tray switch showed no opponent sheet"
local_wid=$(local_sheet | head -n1)
opp_wid=$(opponent_sheet | head -n1)
wait_for 20 bash -c "xprop -root _NET_WORKAREA | grep -q ' = '" || fail "the window manager gives no work area"
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | tr -d ',' | awk -F' = ' '{print $2}' | awk '{print $1, $2, $3, $4}')
read -r w h < <(default_sheet horizontal "$wh")
wait_for 5 at_geometry "$local_wid" "$wx" "$wy" "$w" "$h" \
  || fail "without a game the local sheet is $(geometry "$local_wid"), not $wx $wy ${w}x$h"
wait_for 5 at_geometry "$opp_wid" $((wx + ww - w)) "$wy" "$w" "$h" \
  || fail "without a game the opponent sheet is $(geometry "$opp_wid"), not $((wx + ww - w)) $wy ${w}x$h"
echo "without a game: $(geometry "$local_wid") and $(geometry "$opp_wid")"

# The game starts: the sheets move onto it at its size.
start_fake_game "$fake_game" 1280x720+0+0
read -r gx gy < <(where "$game_wid")
read -r w h < <(default_sheet horizontal 720)
wait_for 10 at_geometry "$local_wid" "$gx" "$gy" "$w" "$h" \
  || fail "over the game the local sheet is $(geometry "$local_wid"), not $gx $gy ${w}x$h"
wait_for 5 at_geometry "$opp_wid" $((gx + 1280 - w)) "$gy" "$w" "$h" \
  || fail "over the game the opponent sheet is $(geometry "$opp_wid"), not $((gx + 1280 - w)) $gy ${w}x$h"
echo "over the game: $(geometry "$local_wid") and $(geometry "$opp_wid")"

# Turned off: no live match, so the badge stands over the game.
tray_menu_pick Down Down Return
say activate
wait_for 10 bash -c "! xdotool search --onlyvisible --name 'You\$'" || fail "the sheets stayed after the tray switch"
# The match document is written again, so that the pages read the live flags
# afresh now that the game runs.
latest=$(find "$QUILLMARK_SESSIONS_ROOT" -name state.json | sort | tail -n1)
sed -i 's/"ended": true/"ended": true/' "$latest"
wait_for 20 badge || fail "the badge did not appear over the game"
badge_wid=$(badge | head -n1) || fail "the badge went away again"

# badge_drawn X Y W H: the screen there shows the plate over the cut outline,
# the game in the cut corner, and the wordmark whole and centred on the plate.
badge_drawn() {
  import -window root -crop "${3}x${4}+${1}+${2}" +repage -depth 8 ppm:"$desktop_tmp/badge.ppm" 2>/dev/null || return 1
  python3 - "$desktop_tmp/badge.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
assert parts[0] == b"P6" and parts[3] == b"255"
pixels = parts[4]
def rgb(x, y):
    i = 3 * (y * w + x)
    return pixels[i], pixels[i + 1], pixels[i + 2]
def violet(p): return all(abs(a - b) <= 40 for a, b in zip(p, (0x37, 0x1A, 0x64)))
def white(p): return min(p) >= 200
plate = plate_ok = cut = cut_ok = 0
text = []
for y in range(h):
    for x in range(w):
        u, v = (x + 0.5) * 283 / w, (y + 0.5) * 58 / h
        p = rgb(x, y)
        if u + v > 325:  # the cut corner
            cut += 1
            cut_ok += not violet(p)
        elif u + v < 317 and (v < 8 or v > 50):  # plate above and below the wordmark
            plate += 1
            plate_ok += violet(p)
        if 8 <= v <= 50 and u + v < 317 and white(p):
            text.append((u, v))
problems = []
if plate == 0 or plate_ok < 0.97 * plate: problems.append(f"plate {plate_ok}/{plate} violet")
if cut and cut_ok < 0.9 * cut: problems.append(f"cut corner {cut_ok}/{cut} not violet")
if len(text) < 0.03 * w * h: problems.append(f"wordmark {len(text)} white pixels")
else:
    us = [t[0] for t in text]; vs = [t[1] for t in text]
    left, right, top, bottom = min(us), max(us), min(vs), max(vs)
    if not (abs((left + right) / 2 - 141.5) < 10 and right - left > 80 and top > 12 and bottom < 46):
        problems.append(f"wordmark at {left:.0f}..{right:.0f} x {top:.0f}..{bottom:.0f} of 283 x 58")
if problems:
    print("; ".join(problems)); sys.exit(1)
PY
}

# expect_badge CLIENT_HEIGHT
expect_badge() {
  local gh=$1 gx gy w h y report
  read -r gx gy < <(where "$game_wid")
  w=$(python3 -c "import math; print(math.floor(283 * $gh / 1080 + 0.5))")
  h=$(python3 -c "import math; print(math.floor(58 * $gh / 1080 + 0.5))")
  y=$((gy + $(python3 -c "import math; print(math.floor(72 * $gh / 1080 + 0.5))")))
  wait_for 10 at_geometry "$badge_wid" "$gx" "$y" "$w" "$h" \
    || fail "over a game ${gh} rows high the badge is $(geometry "$badge_wid"), not $gx $y ${w}x$h"
  sleep 0.5
  wait_for 5 badge_drawn "$gx" "$y" "$w" "$h" \
    || fail "the badge over a game ${gh} rows high is not drawn as its plate: $(badge_drawn "$gx" "$y" "$w" "$h")"
  echo "badge at $(geometry "$badge_wid") over a game ${gh} rows high, drawn"
}

expect_badge 720
say resize 1920 1080
expect_badge 1080
say resize 3840 2160
expect_badge 2160
not_active "$badge_wid" || fail "the badge took the focus"

kill -0 "$app" || fail "the program ended"
say quit
echo "1 passed, 0 failed"
