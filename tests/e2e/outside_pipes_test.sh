#!/usr/bin/env bash
# The real program on the demo match with a named pipe at each outside file
# it reads: the plugin's screen.json, tracking.json, overlay.json, the card
# cache's Manifest/Version.json, Steam's ~/.steam/registry.vdf (which the
# settings page's setup status reaches through the game folder search) and
# the staged installer's name in the update folder. It starts and shows its windows, its pages get their answers (the
# match goes live and both sheets stand over the fake game), no thread of it
# waits on a pipe, it ends on SIGTERM, and --check-update ends with its line.
set -euo pipefail
exe="$1"
fixture="$2"
fake_game="$3"
server="$4"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1600x1000 "$0" "$@"
desktop_start
source "$here/../test_support/overlay_windows.sh"

desktop_demo_match "$fixture"
sleep 1.1  # state.json strictly older than the game process

# A fake game of a name of its own, so that no other game on the machine is
# taken for it.
export QUILLMARK_GAME_EXE="Pipes$$.exe"
start_fake_game "$fake_game" 1280x720+100+100

update_dir="$XDG_CACHE_HOME/Quillmark/update"
mkdir -p "$update_dir" && chmod 700 "$XDG_CACHE_HOME/Quillmark" "$update_dir"
pipes=(
  "$QUILLMARK_SESSIONS_ROOT/screen.json"
  "$QUILLMARK_TRACKER_PREFS"
  "$QUILLMARK_OVERLAY_PREFS"
  "$QUILLMARK_CARDDB/Manifest/Version.json"
  "$HOME/.steam/registry.vdf"
  "$update_dir/Quillmark_0.2.79_x64-setup.exe"
)
mkdir -p "$HOME/.steam"
for p in "${pipes[@]}"; do rm -f "$p" && mkfifo "$p"; done

export QUILLMARK_OPEN_SETTINGS=1
start_companion "$exe"

# overlay.json is read before any window shows.
wait_for 20 window_named "^Quillmark v0\.2\.78 — Settings$" || fail "no settings window"
settings_wid=$(window_named "^Quillmark v0\.2\.78 — Settings$" | head -n1)
drawn=0
screenshot_until_drawn "$settings_wid" "$desktop_tmp/settings.png" 0.02 40 >/dev/null && drawn=1
[ "$drawn" = 1 ] || fail "the settings page is blank"
open_viewer_aside 1300 0
say activate

# read_live reads screen.json and tracking.json: once it answers, the live
# match's sheets stand over the game.
go_live_with_sheets 20
sleep 3  # a few more polls of the pages

# A reader waiting on a pipe sleeps in the kernel's wait for a writer.
waiting=$(grep -l wait_for_partner /proc/"$app"/task/*/wchan 2>/dev/null | wc -l || true)
[ "$waiting" = 0 ] || fail "$waiting threads of the program wait on a pipe"
for p in "${pipes[@]}"; do [ -p "$p" ] || fail "$p is no longer the pipe"; done

# --check-update beside the running program: the release host offers a newer
# release; the line ends the run. (This build's check stops at the manifest's
# key before it looks at the installer's name; the update tests reach the pipe
# there with a key of their own.)
host="$desktop_tmp/host"
mkdir -p "$host/root"
cat >"$host/root/release.json" <<'JSON'
{"schema":1,"version":"0.2.79","tag":"v0.2.79","url":"http://127.0.0.1:1/v0.2.79/Quillmark_0.2.79_x64-setup.exe","size":1048576,"sha256":"0000000000000000000000000000000000000000000000000000000000000000","signature":{"alg":"ed25519","key":"2099-01","value":"AAAA"}}
JSON
python3 "$server" --root "$host/root" --log "$host/requests.log" --port-file "$host/port" --lifetime 60 &
desktop_pids+=($!)
wait_for 40 test -s "$host/port" || fail "the release host did not start"
origin="http://127.0.0.1:$(cat "$host/port")"
printf '[{"tag_name":"v0.2.79","assets":[{"name":"release.json","browser_download_url":"%s/release.json"}]}]' \
  "$origin" >"$host/root/releases"
line=$(env -u QUILLMARK_UPDATE QUILLMARK_UPDATE_API="$origin/releases" QUILLMARK_UPDATE_R2="http://127.0.0.1:1/" \
  "$exe" --check-update 2>/dev/null) || fail "--check-update ended with a failure code"
echo "check-update: $line"
[[ "$line" == "update: "* ]] || fail "--check-update printed \"$line\""
[ -p "$update_dir/Quillmark_0.2.79_x64-setup.exe" ] || [ -f "$update_dir/Quillmark_0.2.79_x64-setup.exe" ] ||
  fail "the staged installer's name holds neither the pipe nor an installer"

kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" = 143 ] || fail "the program ended with $status on SIGTERM"
echo "1 passed, 0 failed"
