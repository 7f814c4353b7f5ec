#!/usr/bin/env bash
# The real program keeps what it knows of the game window and learns of its
# changes from the window system: the sheets follow a move of the game to
# their place over it; when the match ends the badge stands over the game and
# goes when the game is closed; when the game is started again (a new window
# of a new process) the badge and then the sheets stand over the new window
# and follow it too. Follow latencies are printed, not asserted.
set -euo pipefail
exe="$1"
fixture="$2"
fake_game="$3"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1600x1000 "$0" "$@"
desktop_start
source "$here/../test_support/overlay_windows.sh"

# The match is written before the game starts, so it is not live yet. The
# screen report says home: counted or taken as stale (older than the game),
# it leaves the badge wanted while no match is live.
desktop_demo_match "$fixture"
printf '{"screen": "home", "atMs": %s}\n' "$(date +%s%3N)" >"$QUILLMARK_SESSIONS_ROOT/screen.json"
sleep 1.1  # state.json strictly older than the game process
start_fake_game "$fake_game" 1280x720+100+100

start_companion "$exe"
open_viewer_aside 1300 0
say activate

latest=$(find "$QUILLMARK_SESSIONS_ROOT" -name state.json | sort | tail -n1)
go_live() { sed -i 's/"ended": true/"ended": false/' "$latest"; touch "$latest"; }
# The local sheet of the wide strip stands at the game's client corner.
sheet_on_game() { [ "$(where "$local_wid")" = "$(where "$game_wid")" ]; }
sheets_hidden() {
  ! xdotool search --onlyvisible --name 'You$' && ! xdotool search --onlyvisible --name 'Opponent$'
}
# follow_move X Y WHAT: moves the game and waits for the sheet to reach it.
follow_move() {
  local start
  start=$(date +%s%N)
  say move "$1" "$2"
  wait_for 10 sheet_on_game \
    || fail "$3: the local sheet is at $(where "$local_wid"), the game at $(where "$game_wid")"
  echo "$3: followed in $(( ($(date +%s%N) - start) / 1000000 )) ms, sheet at $(where "$local_wid")"
}

go_live
wait_for 15 local_sheet || fail "the local sheet did not appear for the live match"
local_wid=$(local_sheet | head -n1)
wait_for 5 sheet_on_game || fail "the local sheet is not on the game ($(where "$local_wid"))"
sleep 2  # the pages loaded
follow_move 400 250 "the game moved"
not_active "$local_wid" || fail "a sheet became the active window"

# The match ends: the badge stands over the game; closed, the badge goes with
# the game window.
sed -i 's/"ended": false/"ended": true/' "$latest"
wait_for 10 sheets_hidden || fail "the sheets stayed after the match ended"
wait_for 10 badge || fail "the badge did not appear after the match ended"
say quit
exec 3>&-
rm -f "$desktop_tmp/game-in"
wait_for 10 bash -c "! xdotool search --onlyvisible --name ' - Home$'" || fail "the badge stayed after the game was closed"

# Started again: a new process and window (the window system may give it the
# old window's id); the badge stands over the new window.
start_fake_game "$fake_game" 1024x640+300+200
wait_for 15 badge || fail "the badge did not appear over the game started again"
badge_wid=$(badge | head -n1)
badge_on_game() {
  local gx gy
  read -r gx gy < <(where "$game_wid")
  [ "$(where "$badge_wid")" = "$gx $((gy + 43))" ]  # 72 rows per 1080 below the top
}
wait_for 10 badge_on_game || fail "the badge is at $(where "$badge_wid"), the new game at $(where "$game_wid")"
echo "badge at $(where "$badge_wid") over the game started again"

# Live again: the sheets stand over the new window and follow it.
go_live
wait_for 15 local_sheet || fail "the sheets did not return over the game started again"
local_wid=$(local_sheet | head -n1)
wait_for 10 sheet_on_game || fail "the local sheet is at $(where "$local_wid"), the new game at $(where "$game_wid")"
wait_for 5 bash -c "! xdotool search --onlyvisible --name ' - Home$'" || fail "the badge stayed while the match is live"
follow_move 150 120 "the game started again moved"

kill -0 "$app" || fail "the program ended"
say quit
echo "1 passed, 0 failed"
