# Shell helpers for the tests that drive the whole program on a desktop under
# Xvfb: a private home, a window manager, an XEmbed tray, and waiting.
# Source it, then call `desktop_start`.

desktop_tmp=""
desktop_pids=()

# desktop_in_xvfb WxH "$0" "$@": runs the calling script again on a fresh Xvfb
# screen of that size; in that inner run it returns at once.
desktop_in_xvfb() {
  local size=$1; shift
  [ -z "${QM_INSIDE_XVFB:-}" ] || return 0
  QM_INSIDE_XVFB=1 exec xvfb-run -a -n "$(( 100 + (RANDOM + $$) % 800 ))" -s "-screen 0 ${size}x24" "$@"
}

# fail MESSAGE: ends the test, showing the program's stderr when it was kept
# in $desktop_tmp/err.
fail() {
  echo "FAIL: $*"
  if [ -n "$desktop_tmp" ] && [ -f "$desktop_tmp/err" ]; then sed 's/^/  stderr: /' "$desktop_tmp/err"; fi
  exit 1
}

desktop_cleanup() {
  local p
  for p in "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${desktop_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$desktop_tmp" ]; then rm -rf "$desktop_tmp" 2>/dev/null || true; fi
  return 0
}

# The window manager: openbox, or the one QM_WM names (openbox, metacity,
# xfwm4), each without a compositor.
desktop_wm() {
  case "${QM_WM:-openbox}" in
    openbox) openbox --sm-disable ;;
    metacity) dbus-run-session -- metacity --sm-disable --no-composite ;;
    xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable ;;
    *) echo "unknown window manager ${QM_WM}" >&2; return 1 ;;
  esac
}

# A fresh home and runtime folder, a window manager and a tray at the bottom
# right.
desktop_start() {
  desktop_tmp="$(mktemp -d)"
  trap desktop_cleanup EXIT
  export HOME="$desktop_tmp/home" XDG_RUNTIME_DIR="$desktop_tmp/run" XDG_DATA_HOME="$desktop_tmp/data"
  export XDG_CONFIG_HOME="$desktop_tmp/config" XDG_CACHE_HOME="$desktop_tmp/cache"
  export QUILLMARK_AUTO_SETUP=off QUILLMARK_UPDATE=off
  # The game search is the machine's: a game name of this run's own, so that
  # no other process named as the game (another run's fake game) is taken.
  export QUILLMARK_GAME_EXE="qm-game-$$-$RANDOM.exe"
  unset QUILLMARK_OPEN_SETTINGS QUILLMARK_OPEN_INSTALL CORVANE_GAME_DIR
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  desktop_wm >/dev/null 2>&1 & desktop_pids+=($!)
  local waited
  for waited in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  trayer --edge bottom --align right --height 32 --widthtype request >/dev/null 2>&1 & desktop_pids+=($!)
  sleep 1
}

# desktop_demo_match FIXTURE: writes the demo match with the fixture generator
# and points the program at it, its preferences kept in the run's folder.
desktop_demo_match() {
  "$1" "$desktop_tmp/demo" >/dev/null
  export QUILLMARK_SESSIONS_ROOT="$desktop_tmp/demo/sessions"
  export QUILLMARK_CARDDB="$desktop_tmp/demo/carddb"
  export QUILLMARK_TRACKER_PREFS="$desktop_tmp/demo/tracking.json"
  export QUILLMARK_OVERLAY_PREFS="$desktop_tmp/overlay.json"
}

# wait_for SECONDS COMMAND...: polls the command until it succeeds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

window_named() { xdotool search --onlyvisible --name "$1"; }

# The centre of the tray icon, from the tray's panel as xwininfo lists it:
#   0x200003 "panel": ("panel" "trayer")  34x32+0+0  +1246+768
tray_icon_centre() {
  local line
  line=$(xwininfo -root -tree | grep '"panel": ("panel" "trayer")' | head -n1) || return 1
  [[ "$line" =~ ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+\ +\+(-?[0-9]+)\+(-?[0-9]+) ]] || return 1
  local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
  [ "$w" -gt 8 ] || return 1
  echo "$((x + w / 2)) $((y + h / 2))"
}

# Waits for the tray to hold the icon and sets icon_x, icon_y.
wait_for_tray_icon() {
  wait_for 30 tray_icon_centre || return 1
  sleep 1
  read -r icon_x icon_y < <(tray_icon_centre)
}

# tray_menu_pick KEYS...: opens the tray menu and presses the keys.
tray_menu_pick() {
  xdotool mousemove "$icon_x" "$icon_y" click 3
  sleep 0.8
  xdotool key "$@"
}

# screenshot_until_drawn WINDOW FILE MIN SECONDS: takes screenshots of the
# window until one is not blank (its grey-level deviation passes MIN); prints
# the last deviation and fails when none did in time.
screenshot_until_drawn() {
  local wid=$1 shot=$2 min=$3 limit=$4 deviation=0
  local end=$((SECONDS + limit))
  while :; do
    if import -window "$wid" "$shot" 2>/dev/null; then
      deviation=$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)
      if awk -v d="$deviation" -v m="$min" 'BEGIN { exit !(d > m) }'; then
        echo "$deviation"
        return 0
      fi
    fi
    [ $SECONDS -lt $end ] || break
    sleep 0.5
  done
  echo "$deviation"
  return 1
}
