#!/usr/bin/env bash
# The real program beside the fake game under openbox: the home badge stands
# over the game while no match is live; once the match goes live both sheets
# appear over the game, follow it when it moves, let a click in a sheet's gap
# through to the game, keep their aspect when an edge is dragged (the width is
# stored), move when dragged by the player's name (the place is stored), come
# back when another program moves them away after a layout, hide
# when the game is minimised or the match ends, and never become the active
# window. Follow latency is printed, not asserted.
set -euo pipefail
exe="$1"
fixture="$2"
fake_game="$3"
input_hole="$4"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1600x1000 "$0" "$@"
desktop_start
source "$here/../test_support/overlay_windows.sh"

# The match is written before the game starts, so it is not live yet; it goes
# live when its state is rewritten as not ended.
desktop_demo_match "$fixture"
sleep 1.1  # state.json strictly older than the game process

start_fake_game "$fake_game" 1280x720+100+100

start_companion "$exe"
# The live flags move while a page polls the match: the viewer window does.
open_viewer_aside 1300 0
say activate

over_game() {
  local wid=$1 gx gy sx sy
  read -r gx gy < <(where "$game_wid")
  read -r sx sy < <(where "$wid")
  [ "$sx" -ge "$gx" ] && [ "$sx" -lt $((gx + 1280)) ] && [ "$sy" -ge "$gy" ] && [ "$sy" -lt $((gy + 720)) ]
}

# Home screen, no live match: the badge over the game's client area, no sheets.
wait_for 15 badge || fail "the badge did not appear over the game"
badge_wid=$(badge | head -n1)
wait_for 5 over_game "$badge_wid" || fail "the badge is not over the game ($(where "$badge_wid"), game $(where "$game_wid"))"
! local_sheet >/dev/null 2>&1 || fail "a sheet is shown without a live match"
not_active "$badge_wid" || fail "the badge took the focus"
echo "badge at $(where "$badge_wid") over the game"

# The match goes live: both sheets over the game, the badge gone.
go_live_with_sheets
wait_for 5 over_game "$local_wid" || fail "the local sheet is not over the game ($(where "$local_wid"))"
wait_for 5 over_game "$opp_wid" || fail "the opponent sheet is not over the game ($(where "$opp_wid"))"
wait_for 5 bash -c "! xdotool search --onlyvisible --name ' - Home$'" || fail "the badge stayed while the match is live"
not_active "$local_wid" "$opp_wid" || fail "a sheet is the active window"
echo "sheets at $(where "$local_wid") and $(where "$opp_wid")"

# The game moves: the sheets follow.
before=$(where "$local_wid")
start=$(date +%s%N)
say move 250 180
moved() { [ "$(where "$local_wid")" != "$before" ]; }
wait_for 10 moved \
  || fail "the sheets did not follow the game"
echo "follow latency $(( ($(date +%s%N) - start) / 1000000 )) ms"
wait_for 5 over_game "$local_wid" || fail "the local sheet did not follow onto the game"
wait_for 5 over_game "$opp_wid" || fail "the opponent sheet did not follow onto the game"
not_active "$local_wid" "$opp_wid" || fail "a sheet became the active window"

# Another program moves a sheet away a moment after that layout, once the
# sheet stood in place: the follow loop puts it back.
placed=$(where "$local_wid")
sleep 1.2  # the moment after the layout at which it is moved
xdotool windowmove "$local_wid" 700 600
put_back() { [ "$(where "$local_wid")" = "$placed" ]; }
wait_for 5 put_back || fail "the local sheet moved away after a layout stays at $(where "$local_wid"), not at $placed"
echo "moved away after the layout, the local sheet is back at $placed"

# Above everything while the game is in front; just above the game when
# another window comes to the front, and above everything again when the game
# returns.
# Where a window stands in the stacking order (1 at the bottom).
stack_index() {
  xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\n' | grep '^0x' \
    | awk -v w="$(printf '0x%x' "$1")" '$1 == w { print NR }'
}
# Just above the game and below the viewer, which is in front.
below_viewer() {
  local s v g
  s=$(stack_index "$1"); v=$(stack_index "$viewer_wid"); g=$(stack_index "$game_wid")
  [ -n "$s" ] && [ -n "$v" ] && [ -n "$g" ] && [ "$s" -lt "$v" ] && [ "$s" -gt "$g" ]
}
above_viewer() {
  local s v
  s=$(stack_index "$1"); v=$(stack_index "$viewer_wid")
  [ -n "$s" ] && [ -n "$v" ] && [ "$s" -gt "$v" ]
}
viewer_wid=$(window_named "^Quillmark v0\.2\.78$" | head -n1)
wait_for 5 above_viewer "$local_wid" || fail "the local sheet is not above everything while the game is in front"
wait_for 5 above_viewer "$opp_wid" || fail "the opponent sheet is not above everything while the game is in front"
xdotool windowactivate "$viewer_wid" 2>/dev/null || true
wait_for 5 below_viewer "$local_wid" || fail "the local sheet covers the program in front: $(xprop -root _NET_CLIENT_LIST_STACKING)"
say activate
wait_for 5 above_viewer "$local_wid" || fail "the local sheet is not above everything again when the game returns"
not_active "$local_wid" "$opp_wid" || fail "a sheet became the active window"

# A click in the local sheet's gap reaches the game beneath it.
wait_for 10 "$input_hole" "$local_wid" || fail "the local sheet lets no click through"
read -r hx hy hw hh < <("$input_hole" "$local_wid")
read -r sx sy < <(where "$local_wid")
cx=$((sx + hx + hw / 2)); cy=$((sy + hy + hh / 2))
clicks_before=$(grep -c '^click ' "$desktop_tmp/game-out" || true)
xdotool mousemove --sync "$cx" "$cy" click 1
clicked() { [ "$(grep -c '^click ' "$desktop_tmp/game-out" || true)" -gt "$clicks_before" ]; }
wait_for 5 clicked || fail "a click in the sheet's gap at $cx,$cy did not reach the game"
grep '^click ' "$desktop_tmp/game-out" | tail -n1 | grep -q " $cx $cy\$" \
  || fail "the game saw the gap click elsewhere: $(grep '^click ' "$desktop_tmp/game-out" | tail -n1)"
echo "a click in the gap at $cx,$cy (hole $hx $hy $hw $hh of $(extent "$local_wid")) reached the game"
not_active "$local_wid" "$opp_wid" || fail "a sheet became the active window"

# Dragging the local sheet's right edge 40 px outwards: the sheet keeps its
# layout's aspect, its left edge stays, and the new width is stored. The edge
# is taken above the gap (which reaches the right edge), where it is drawn.
read -r sx sy < <(where "$local_wid")
read -r sw sh < <(extent "$local_wid")
ex=$((sx + sw - 2)); ey=$((sy + hy / 2))
xdotool mousemove --sync "$ex" "$ey" mousedown 1 sleep 0.2 mousemove --sync $((ex + 15)) "$ey" \
  sleep 0.2 mousemove --sync $((ex + 40)) $((ey + 3)) sleep 0.2 mouseup 1
drag_stored() {
  python3 - "$QUILLMARK_OVERLAY_PREFS" "$((sw + 40))" <<'PY'
import json, sys
prefs = json.load(open(sys.argv[1]))["local"]
mode = prefs["mode"]
sys.exit(0 if prefs[mode]["width"] == int(sys.argv[2]) else 1)
PY
}
wait_for 5 drag_stored || fail "the dragged width $((sw + 40)) is not in overlay.json: $(cat "$QUILLMARK_OVERLAY_PREFS" 2>/dev/null)"
aspect_kept() {
  local w h nx ny
  read -r w h < <(extent "$local_wid")
  read -r nx ny < <(where "$local_wid")
  python3 - "$QUILLMARK_OVERLAY_PREFS" "$w" "$h" <<'PY' && [ "$nx" -eq "$sx" ] && [ "$ny" -eq "$sy" ]
import json, sys
prefs = json.load(open(sys.argv[1]))["local"]
mode = prefs["mode"]
w, h = int(sys.argv[2]), int(sys.argv[3])
ratio = 507 / 280 if mode == "vertical" else 263 / 780
sys.exit(0 if w == prefs[mode]["width"] and h == prefs[mode]["height"] == int(w * ratio + 0.5) else 1)
PY
}
wait_for 5 aspect_kept || fail "the dragged sheet is $(extent "$local_wid") at $(where "$local_wid"), not the stored size at $sx $sy: $(cat "$QUILLMARK_OVERLAY_PREFS")"
echo "dragged from ${sw}x${sh} to $(extent "$local_wid" | tr ' ' x)"
not_active "$local_wid" "$opp_wid" || fail "a sheet became the active window"

# Dragging the sheet by its name (in the wide strip's bottom bar, after the
# hide and mode buttons and the zone tabs) moves it; the place is stored.
read -r sx sy < <(where "$local_wid")
read -r sw sh < <(extent "$local_wid")
tx=$((sx + sw * 420 / 780)); ty=$((sy + sh - sw * 20 / 780))
xdotool mousemove --sync "$tx" "$ty" mousedown 1 sleep 0.4 mousemove --sync $((tx + 30)) $((ty + 20)) \
  sleep 0.2 mousemove --sync $((tx + 60)) $((ty + 40)) sleep 0.2 mouseup 1
moved_and_stored() {
  local nx ny
  read -r nx ny < <(where "$local_wid")
  [ "$nx" -eq $((sx + 60)) ] && [ "$ny" -eq $((sy + 40)) ] || return 1
  python3 - "$QUILLMARK_OVERLAY_PREFS" "$nx" "$ny" <<'PY'
import json, sys
prefs = json.load(open(sys.argv[1]))["local"]
mode = prefs[prefs["mode"]]
sys.exit(0 if (mode["x"], mode["y"]) == (int(sys.argv[2]), int(sys.argv[3])) else 1)
PY
}
wait_for 5 moved_and_stored || fail "the sheet dragged by its name from $sx $sy stands at $(where "$local_wid"); stored: $(cat "$QUILLMARK_OVERLAY_PREFS")"
echo "moved by its name to $(where "$local_wid")"
not_active "$local_wid" "$opp_wid" || fail "a sheet became the active window"

# With QM_IDLE_SECONDS set, the program's CPU time is measured while it
# tracks the game with both sheets shown (a measurement, never a check).
if [ -n "${QM_IDLE_SECONDS:-}" ]; then
  cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
  t0=$(cpu_ticks)
  sleep "$QM_IDLE_SECONDS"
  t1=$(cpu_ticks)
  hz=$(getconf CLK_TCK)
  awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$QM_IDLE_SECONDS" \
    'BEGIN { printf "idle cpu: %.2f s over %d s (%.1f%% of one core)\n", d / hz, s, 100 * d / hz / s }'
fi

# Minimised: the sheets hide.
say minimise
wait_for 10 bash -c "! xdotool search --onlyvisible --name 'You$' && ! xdotool search --onlyvisible --name 'Opponent$'" \
  || fail "the sheets stayed up while the game is minimised"

# Restored, the sheets return; when the match ends they hide and the badge
# stands over the home screen again.
say restore
say activate
wait_for 10 bash -c "xdotool search --onlyvisible --name 'You\$' && xdotool search --onlyvisible --name 'Opponent\$'" \
  || fail "the sheets did not return when the game was restored"
sed -i 's/"ended": false/"ended": true/' "$latest"
wait_for 10 bash -c "! xdotool search --onlyvisible --name 'You\$' && ! xdotool search --onlyvisible --name 'Opponent\$'" \
  || fail "the sheets stayed up after the match ended"
wait_for 10 badge || fail "the badge did not return after the match ended"

# Shown while another program is in front, the sheets stand below that
# program.
xdotool windowactivate "$viewer_wid" 2>/dev/null || true
wait_for 5 bash -c "[ \"\$(xdotool getactivewindow)\" = $viewer_wid ]" || fail "the viewer did not come to the front"
sed -i 's/"ended": true/"ended": false/' "$latest"
wait_for 10 bash -c "xdotool search --onlyvisible --name 'You\$'" || fail "the sheets did not return for the live match"
wait_for 5 below_viewer "$local_wid" \
  || fail "the sheet shown behind another program covers it: $(xprop -root _NET_CLIENT_LIST_STACKING)"
wait_for 5 below_viewer "$opp_wid" || fail "the opponent sheet shown behind another program covers it"
echo "sheets shown behind the viewer stand below it"

kill -0 "$app" || fail "the program ended"
say quit
echo "1 passed, 0 failed"
