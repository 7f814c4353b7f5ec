# Shell helpers for the whole-program overlay tests: the fake game, the
# program's overlay windows, their geometry and their place in the stacking
# order. Source it after desktop.sh and desktop_start.

# start_fake_game FAKE_GAME WxH+X+Y: runs a copy of the fake game under this
# run's game name (QUILLMARK_GAME_EXE), sets game_wid and opens fd 3 for its
# commands (`say`).
start_fake_game() {
  mkdir -p "$desktop_tmp/game"
  cp "$1" "$desktop_tmp/game/$QUILLMARK_GAME_EXE"
  mkfifo "$desktop_tmp/game-in"
  "$desktop_tmp/game/$QUILLMARK_GAME_EXE" --geometry "$2" <"$desktop_tmp/game-in" >"$desktop_tmp/game-out" &
  desktop_pids+=($!)
  exec 3>"$desktop_tmp/game-in"
  wait_for 10 bash -c "xdotool search --onlyvisible --class UnityWndClass" || fail "the fake game shows no window"
  game_wid=$(xdotool search --onlyvisible --class UnityWndClass | head -n1)
  say activate
}
say() { echo "$*" >&3; }

# start_companion EXE [ARGS...]: the program with --advanced, its standard
# error kept in $desktop_tmp/err; sets app.
start_companion() {
  local exe=$1; shift
  "$exe" --advanced "$@" 2>"$desktop_tmp/err" & app=$!
  desktop_pids+=($app)
}

# go_live_with_sheets [SECONDS]: the newest match is rewritten as not ended
# (sets latest); both sheets must appear within SECONDS (15 unless given);
# sets local_wid and opp_wid.
go_live_with_sheets() {
  latest=$(find "$QUILLMARK_SESSIONS_ROOT" -name state.json | sort | tail -n1)
  sed -i 's/"ended": true/"ended": false/' "$latest"
  wait_for "${1:-15}" local_sheet || fail "the local sheet did not appear for the live match"
  wait_for 5 opponent_sheet || fail "the opponent sheet did not appear"
  local_wid=$(local_sheet | head -n1)
  opp_wid=$(opponent_sheet | head -n1)
}

# open_viewer_aside X Y: opens the viewer from the tray menu (its page polls
# the match, which moves the live flags), moves it aside and sets viewer_wid.
open_viewer_aside() {
  wait_for_tray_icon || fail "the tray never took in the icon"
  # On a busy machine the menu may open after the keys were sent: asked again.
  local attempt
  for attempt in 1 2 3; do
    tray_menu_pick Down Return
    wait_for 15 window_named "^Quillmark v0\.2\.78$" && break
    xdotool key Escape
  done
  window_named "^Quillmark v0\.2\.78$" >/dev/null || fail "Main did not open the viewer window"
  viewer_wid=$(window_named "^Quillmark v0\.2\.78$" | head -n1)
  xdotool windowmove "$viewer_wid" "$1" "$2" || true
}

badge() { window_named " - Home$"; }
local_sheet() { window_named "You$"; }
opponent_sheet() { window_named "Opponent$"; }

# x y of a window's client area, its width and height, and both.
where() { xwininfo -id "$1" | awk -F: '/Absolute upper-left X/{x=$2} /Absolute upper-left Y/{y=$2} END{print x+0, y+0}'; }
extent() { xwininfo -id "$1" | awk -F: '/^ *Width/{w=$2} /^ *Height/{h=$2} END{print w+0, h+0}'; }
geometry() { echo "$(where "$1") $(extent "$1" | tr ' ' x)"; }
at_geometry() { [ "$(geometry "$1")" = "$2 $3 ${4}x$5" ]; }

# default_sheet MODE CLIENT_HEIGHT: the sheet's default width and height.
default_sheet() {
  python3 - "$1" "$2" <<'PY'
import math, sys
def near(v): return int(math.floor(v + 0.5))
mode, base = sys.argv[1], int(sys.argv[2])
v = min(max(near(base * 253 / 1080), 200), 620)
if mode == "vertical":
    print(v, near(v * 507 / 280))
else:
    w = min(max(near(v * 7 / 3), 373), 1447)
    print(w, near(w * 263 / 780))
PY
}

not_active() {
  local active
  active=$(xdotool getactivewindow 2>/dev/null || echo 0)
  for w in "$@"; do [ "$active" != "$w" ] || return 1; done
}
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# Where a window stands in the window manager's stacking order (1 at the
# bottom), and checks on it.
stack_index() {
  xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\n' | grep '^0x' \
    | awk -v w="$(printf '0x%x' "$1")" '$1 == w { print NR }'
}
above_window() {
  local a b
  a=$(stack_index "$1"); b=$(stack_index "$2")
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -gt "$b" ]
}
# between_game_and WINDOW FRONT: above the game and below the program in front.
between_game_and() { above_window "$1" "$game_wid" && above_window "$2" "$1"; }
stacking_report() {
  echo "game $(stack_index "$game_wid"), sheet $(stack_index "$1"), viewer $(stack_index "$viewer_wid")"
}

# sheets_placed MODE: both sheets ($local_wid, $opp_wid) at the default size
# for the game's client height, the local one at the client's left edge and
# the opponent's at its right edge; vertical sheets centred on the client
# height, horizontal ones at its top. sheets_report MODE tells where they are.
sheet_places() {
  local mode=$1 gx gy gw gh w h y
  read -r gx gy < <(where "$game_wid")
  read -r gw gh < <(extent "$game_wid")
  read -r w h < <(default_sheet "$mode" "$gh")
  if [ "$mode" = vertical ]; then y=$((gy + (gh - h) / 2)); else y=$gy; fi
  echo "$gx $y $w $h $((gx + gw - w)) $gx $gy $gw $gh"
}
sheets_placed() {
  local lx y w h ox
  read -r lx y w h ox _ < <(sheet_places "$1")
  at_geometry "$local_wid" "$lx" "$y" "$w" "$h" && at_geometry "$opp_wid" "$ox" "$y" "$w" "$h"
}
sheets_report() {
  local lx y w h ox gx gy gw gh
  read -r lx y w h ox gx gy gw gh < <(sheet_places "$1")
  echo "local $(geometry "$local_wid") (wanted $lx $y ${w}x$h), opponent $(geometry "$opp_wid")" \
    "(wanted $ox $y ${w}x$h) over the game at $gx $gy ${gw}x$gh"
}

# start_other_program FAKE_GAME WxH+X+Y: another program beside the game (a
# copy of the fake game under another name and class); sets other_wid and
# opens fd 4 for its commands (`say_other`).
start_other_program() {
  mkdir -p "$desktop_tmp/other"
  cp "$1" "$desktop_tmp/other/OtherApp"
  mkfifo "$desktop_tmp/other-in"
  "$desktop_tmp/other/OtherApp" --class OtherApp --geometry "$2" \
    <"$desktop_tmp/other-in" >"$desktop_tmp/other-out" &
  desktop_pids+=($!)
  exec 4>"$desktop_tmp/other-in"
  wait_for 10 bash -c "xdotool search --onlyvisible --class OtherApp" || fail "the other program shows no window"
  other_wid=$(xdotool search --onlyvisible --class OtherApp | head -n1)
}
say_other() { echo "$*" >&4; }

# holds SECONDS COMMAND...: the command succeeds at every look for that long.
holds() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    "$@" >/dev/null 2>&1 || return 1
    sleep 0.2
  done
  "$@" >/dev/null 2>&1
}
