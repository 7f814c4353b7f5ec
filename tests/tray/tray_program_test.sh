#!/usr/bin/env bash
# The whole program with a real tray host: the icon appears, a left click opens
# the settings window, the menu's Main item opens the viewer (with --advanced),
# and Quit ends the process with code 0. Runs inside its own Xvfb.
set -euo pipefail
exe="$1"
artifacts="${2:-}"

if [ -z "${QM_INSIDE_XVFB:-}" ]; then
  QM_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data"
export XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export QUILLMARK_AUTO_SETUP=off QUILLMARK_UPDATE=off
unset QUILLMARK_OPEN_SETTINGS QUILLMARK_OPEN_INSTALL CORVANE_GAME_DIR
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

fail() { echo "FAIL: $*"; [ -f "$tmp/err" ] && sed 's/^/  stderr: /' "$tmp/err"; exit 1; }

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

dbus-run-session -- true 2>/dev/null || true
openbox >/dev/null 2>&1 & pids+=($!)
trayer --edge bottom --align right --height 32 --widthtype request >/dev/null 2>&1 & pids+=($!)
sleep 1

"$exe" --advanced 2>"$tmp/err" & app=$!
pids+=($app)

# The tray takes the icon in and grows to hold it.
icon_centre() {
  # The tray's panel, as xwininfo lists it: 34x32+0+0  +1246+768
  local line
  line=$(xwininfo -root -tree | grep '"panel": ("panel" "trayer")' | head -n1) || return 1
  [[ "$line" =~ ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+\ +\+(-?[0-9]+)\+(-?[0-9]+) ]] || return 1
  local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
  [ "$w" -gt 8 ] || return 1
  echo "$((x + w / 2)) $((y + h / 2))"
}
wait_for 10 icon_centre || fail "the tray never took in the icon"
sleep 1
read -r ix iy < <(icon_centre)
echo "tray icon at $ix,$iy"

xdotool mousemove "$ix" "$iy" click 1
wait_for 15 window_named "^Quillmark v0\.2\.78 — Settings$" || fail "a left click did not open the settings window"
echo "left click opened the settings window"

# The menu: Main, Overlay, Settings…, Install plugin, Reset overlay size, Quit.
xdotool mousemove "$ix" "$iy" click 3
sleep 0.8
if [ -n "$artifacts" ]; then
  mkdir -p "$artifacts" && import -window root "$artifacts/tray-menu.png" 2>/dev/null || true
fi
xdotool key Down Return
wait_for 15 window_named "^Quillmark v0\.2\.78$" || fail "Main did not open the viewer window"
echo "Main opened the viewer window"

xdotool mousemove "$ix" "$iy" click 3
sleep 0.8
xdotool key Up Return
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
