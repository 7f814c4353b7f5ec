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

# open_viewer_aside X Y: opens the viewer from the tray menu (its page polls
# the match, which moves the live flags), moves it aside and sets viewer_wid.
open_viewer_aside() {
  wait_for_tray_icon || fail "the tray never took in the icon"
  tray_menu_pick Down Return
  wait_for 15 window_named "^Quillmark v0\.2\.78$" || fail "Main did not open the viewer window"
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
kept_above() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
not_kept_above() { ! kept_above "$1"; }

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
