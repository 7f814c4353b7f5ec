#!/usr/bin/env bash
# Started with QUILLMARK_OPEN_SETTINGS, the program opens the settings window
# on its page; a screenshot of it is not blank.
set -euo pipefail
exe="$1"
artifacts="${2:-}"

source "$(cd "$(dirname "$0")" && pwd)/../test_support/desktop.sh"
desktop_in_xvfb 1280x900 "$0" "$@"
tmp="$(mktemp -d)"
app=""
cleanup() { [ -n "$app" ] && kill "$app" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data"
export QUILLMARK_AUTO_SETUP=off QUILLMARK_UPDATE=off QUILLMARK_OPEN_SETTINGS=
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$exe" 2>"$tmp/err" & app=$!
wid=""
for _ in $(seq 1 75); do
  wid=$(xdotool search --onlyvisible --name "^Quillmark v0\.2\.78 — Settings$" 2>/dev/null | head -n1) && [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "$wid" ] || { echo "FAIL: no settings window"; cat "$tmp/err"; exit 1; }
shot="$tmp/settings.png"
drawn=0
deviation=$(screenshot_until_drawn "$wid" "$shot" 0.01 30) && drawn=1
echo "settings window screenshot deviation $deviation"
if [ -n "$artifacts" ]; then mkdir -p "$artifacts" && cp "$shot" "$artifacts/settings-window.png"; fi
[ "$drawn" = 1 ] || { echo "FAIL: the settings window is blank"; exit 1; }
echo "1 passed, 0 failed"
