#!/usr/bin/env bash
# The real program's sheets over the fake game during a live match, measured
# on their own windows: the hide button collapses each sheet to a 28 x 28
# square at the sheet's outer edge and the restore button gives the sheet back
# its size and place, in both layouts; after the game window changes size the
# sheets stand at the new size's place; while another program is in front
# (activated or clicked) the sheets stand just above the game and below that
# program, and above everything again when the game returns. The window
# manager is QM_WM (openbox when unset).
set -euo pipefail
exe="$1"
fixture="$2"
fake_game="$3"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 2400x1500 "$0" "$@"
desktop_start
source "$here/../test_support/overlay_windows.sh"

desktop_demo_match "$fixture"
sleep 1.1  # state.json strictly older than the game process

start_fake_game "$fake_game" 1920x1080+0+0
start_companion "$exe"
open_viewer_aside 2000 0

# The match goes live: both sheets over the game.
go_live_with_sheets
say activate

# expect_sheets MODE: both sheets at the default size for the game's client
# height, the local one at the client's left edge and the opponent's at its
# right edge; vertical sheets centred on the client height, horizontal ones at
# its top.
expect_sheets() {
  local mode=$1 gx gy gw gh w h y
  read -r gx gy < <(where "$game_wid")
  read -r gw gh < <(extent "$game_wid")
  read -r w h < <(default_sheet "$mode" "$gh")
  if [ "$mode" = vertical ]; then y=$((gy + (gh - h) / 2)); else y=$gy; fi
  wait_for 5 at_geometry "$local_wid" "$gx" "$y" "$w" "$h" \
    || fail "$mode: the local sheet is $(geometry "$local_wid"), not $gx $y ${w}x$h over the game at $gx $gy ${gw}x$gh"
  wait_for 5 at_geometry "$opp_wid" $((gx + gw - w)) "$y" "$w" "$h" \
    || fail "$mode: the opponent sheet is $(geometry "$opp_wid"), not $((gx + gw - w)) $y ${w}x$h over the game at $gx $gy ${gw}x$gh"
  echo "$mode sheets at $(geometry "$local_wid") and $(geometry "$opp_wid") over the game ${gw}x$gh"
}

# The buttons, in units of the sheet's width (780 wide horizontal, 280 wide
# vertical): the horizontal bar's hide and layout buttons are 33 units wide at
# the bar's outer end (40 units tall, at the bottom); the vertical hide button
# is the 19-unit square at the outer end of the title row, which ends at the
# head's bottom (the hero face's height, a third of the width over 0.99); the
# vertical layout button is the 33-unit square at the tab bar's outer end.
# press_button WINDOW SIDE MODE hide|layout
press_button() {
  local wid=$1 side=$2 mode=$3 button=$4 sx sy w h bx by
  read -r sx sy < <(where "$wid")
  read -r w h < <(extent "$wid")
  case "$mode $button" in
    "horizontal hide") bx=$((w * 16 / 780)); by=$((h - w * 20 / 780)) ;;
    "horizontal layout") bx=$((w * 49 / 780)); by=$((h - w * 20 / 780)) ;;
    "vertical hide") bx=$((w - w * 10 / 280)); by=$((w * 100 / 297 - w * 10 / 280)) ;;
    "vertical layout") bx=$((w * 16 / 280)); by=$((h - w * 16 / 280)) ;;
  esac
  # The opponent's sheet is the local one mirrored.
  if [ "$side" = opponent ]; then bx=$((w - bx)); fi
  xdotool mousemove --sync $((sx + bx)) $((sy + by)) click 1
}

# collapse_and_restore WINDOW SIDE MODE: the square keeps the sheet's outer
# edge and its top; the restore button (the whole square) brings the sheet back.
collapse_and_restore() {
  local wid=$1 side=$2 mode=$3 sx sy w h qx
  read -r sx sy < <(where "$wid")
  read -r w h < <(extent "$wid")
  press_button "$wid" "$side" "$mode" hide
  local t0=$SECONDS
  if [ "$side" = local ]; then qx=$sx; else qx=$((sx + w - 28)); fi
  wait_for 10 at_geometry "$wid" "$qx" "$sy" 28 28 \
    || fail "$mode $side: the collapsed sheet is $(geometry "$wid"), not the square at $qx $sy 28x28 (from $sx $sy ${w}x$h)"
  echo "$mode $side collapsed to $(geometry "$wid") after $((SECONDS - t0)) s"
  sleep 0.5
  xdotool mousemove --sync $((qx + 14)) $((sy + 14)) click 1
  wait_for 5 at_geometry "$wid" "$sx" "$sy" "$w" "$h" \
    || fail "$mode $side: the restored sheet is $(geometry "$wid"), not $sx $sy ${w}x$h"
  not_active "$local_wid" "$opp_wid" || fail "a sheet became the active window"
}

expect_sheets horizontal
for wid in "$local_wid" "$opp_wid"; do
  screenshot_until_drawn "$wid" "$desktop_tmp/sheet.png" 0.05 15 >/dev/null || fail "a sheet's page was never drawn"
done
collapse_and_restore "$local_wid" local horizontal
collapse_and_restore "$opp_wid" opponent horizontal
press_button "$local_wid" local horizontal layout
press_button "$opp_wid" opponent horizontal layout
expect_sheets vertical
collapse_and_restore "$local_wid" local vertical
collapse_and_restore "$opp_wid" opponent vertical

# The game window changes size twice: the sheets stand where the new size puts
# them, in either layout.
say resize 1280 720
expect_sheets vertical
press_button "$local_wid" local vertical layout
press_button "$opp_wid" opponent vertical layout
expect_sheets horizontal
say resize 1600 900
expect_sheets horizontal

# Another program in front: the sheets stand just above the game, below that
# program, and stay there; when the game returns they stand above everything
# again.
for wid in "$local_wid" "$opp_wid"; do
  wait_for 5 above_window "$wid" "$viewer_wid" \
    || fail "a sheet is not above everything while the game is in front: $(stacking_report "$wid")"
done
xdotool windowactivate "$viewer_wid" 2>/dev/null || true
wait_for 5 active_is "$viewer_wid" || fail "the viewer did not come to the front"
sheets_between() { between_game_and "$local_wid" "$1" && between_game_and "$opp_wid" "$1"; }
wait_for 5 sheets_between "$viewer_wid" \
  || fail "a sheet is not just above the game below the viewer: $(stacking_report "$local_wid"), $(stacking_report "$opp_wid")"
holds 1 sheets_between "$viewer_wid" \
  || fail "a sheet left its place above the game: $(stacking_report "$local_wid"), $(stacking_report "$opp_wid")"
echo "with the viewer in front: $(stacking_report "$local_wid")"
say activate
for wid in "$local_wid" "$opp_wid"; do
  wait_for 5 above_window "$wid" "$viewer_wid" || fail "a sheet is not above everything again: $(stacking_report "$wid")"
done

# A third program, activated or clicked after the game was in front, becomes
# the active window over the game and both sheets and stays there; the game
# brought back has both sheets over it again. Three switches each way.
start_other_program "$fake_game" 400x300+1960+1150
other_report() {
  echo "active $(xdotool getactivewindow 2>/dev/null), game $(stack_index "$game_wid"), sheets" \
    "$(stack_index "$local_wid") $(stack_index "$opp_wid"), other $(stack_index "$other_wid") (id $other_wid)"
}
sheets_over_all() { above_window "$local_wid" "$other_wid" && above_window "$opp_wid" "$other_wid"; }
for way in activate click activate click activate click; do
  say activate
  wait_for 5 active_is "$game_wid" || fail "the game did not come to the front"
  wait_for 5 sheets_over_all || fail "the sheets are not over the game in front: $(other_report)"
  if [ "$way" = activate ]; then
    xdotool windowactivate "$other_wid" 2>/dev/null || true
  else
    xdotool mousemove --sync 2160 1300 click 1
  fi
  wait_for 5 active_is "$other_wid" || fail "the other program did not become active ($way): $(other_report)"
  wait_for 5 sheets_between "$other_wid" || fail "the other program is not over the sheets ($way): $(other_report)"
  holds 2 sheets_between "$other_wid" \
    || fail "the other program did not stay over the game and the sheets ($way): $(other_report)"
  echo "the other program in front ($way): $(other_report)"
done
say_other quit
wait_for 5 bash -c "! xdotool search --onlyvisible --class OtherApp" || fail "the other program did not end"
say activate

# The match ends and goes live again while the viewer is in front: the sheets
# are shown just above the game, below the viewer.
sed -i 's/"ended": false/"ended": true/' "$latest"
wait_for 10 bash -c "! xdotool search --onlyvisible --name 'You\$'" || fail "the sheets stayed up after the match ended"
xdotool windowactivate "$viewer_wid" 2>/dev/null || true
wait_for 5 active_is "$viewer_wid" || fail "the viewer did not come to the front"
sed -i 's/"ended": true/"ended": false/' "$latest"
wait_for 10 local_sheet || fail "the sheets did not return for the live match"
for wid in "$local_wid" "$opp_wid"; do
  wait_for 5 between_game_and "$wid" "$viewer_wid" \
    || fail "a sheet shown behind the viewer is not just above the game: $(stacking_report "$wid")"
done
holds 1 sheets_between "$viewer_wid" \
  || fail "a sheet shown behind the viewer left its place: $(stacking_report "$local_wid"), $(stacking_report "$opp_wid")"
echo "shown behind the viewer: $(stacking_report "$local_wid")"

kill -0 "$app" || fail "the program ended"
say quit
echo "1 passed, 0 failed"
