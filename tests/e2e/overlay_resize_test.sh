#!/usr/bin/env bash
# The real program's sheets over the fake game while the machine is busy: the
# game window changes size back and forth between 1366x768 and 1920x1080 many
# times with a CPU load beside it, and after every change both sheets end at
# their size and place for the new size, whatever order the window system
# takes the requests in. A screenshot of the sheets over the game is kept in
# the artifacts folder. The window manager is QM_WM (openbox when unset);
# QM_RESIZES sets the number of back-and-forth changes (14 when unset).
set -euo pipefail
exe="$1"
fixture="$2"
fake_game="$3"
artifacts="${4:-}"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 2400x1500 "$0" "$@"
desktop_start
source "$here/../test_support/overlay_windows.sh"

desktop_demo_match "$fixture"
sleep 1.1  # state.json strictly older than the game process

start_fake_game "$fake_game" 1366x768+61+40
start_companion "$exe"
open_viewer_aside 2000 0
say activate

go_live_with_sheets
wait_for 10 sheets_placed horizontal || fail "before the resizes: $(sheets_report horizontal)"
for wid in "$local_wid" "$opp_wid"; do
  screenshot_until_drawn "$wid" "$desktop_tmp/sheet.png" 0.05 15 >/dev/null || fail "a sheet's page was never drawn"
done

# Where the sheets belong at each of the two sizes (the game stays put).
say resize 1920 1080
wait_for 30 sheets_placed horizontal || fail "the first resize: $(sheets_report horizontal)"
big=$(sheet_places horizontal | cut -d' ' -f1-5)
say resize 1366 768
wait_for 30 sheets_placed horizontal || fail "the second resize: $(sheets_report horizontal)"
small=$(sheet_places horizontal | cut -d' ' -f1-5)
# sheets_at LX Y W H OX: the local sheet at LX Y, the opponent's at OX Y.
sheets_at() { at_geometry "$local_wid" "$1" "$2" "$3" "$4" && at_geometry "$opp_wid" "$5" "$2" "$3" "$4"; }

# A busy machine: as many busy loops as there are processors.
busy=()
for _ in $(seq 1 "$(nproc)"); do
  bash -c 'while :; do :; done' & busy+=($!)
  desktop_pids+=($!)
done

resizes=${QM_RESIZES:-14}
times=()
for i in $(seq 1 "$resizes"); do
  for size in "1920 1080" "1366 768"; do
    if [ "$size" = "1920 1080" ]; then wanted=$big; else wanted=$small; fi
    start=$(date +%s%N)
    say resize $size
    # The sheets end at their place for the new size; one left where the old
    # size put it stays there until the game moves again.
    # shellcheck disable=SC2086
    wait_for 60 sheets_at $wanted \
      || fail "resize $i to ${size/ /x} under load: $(sheets_report horizontal)"
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
  done
done
for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
echo "$((resizes * 2)) resizes under a load of $(nproc) busy loops, each ended with both sheets in place;" \
  "ms until then: ${times[*]}"

say resize 1920 1080
wait_for 30 sheets_placed horizontal || fail "the last resize: $(sheets_report horizontal)"
if [ -n "$artifacts" ]; then
  mkdir -p "$artifacts"
  shot="$artifacts/sheets-over-game-${QM_WM:-openbox}.png"
  read -r gx gy < <(where "$game_wid")
  for wid in "$local_wid" "$opp_wid"; do
    screenshot_until_drawn "$wid" "$desktop_tmp/sheet.png" 0.05 15 >/dev/null || fail "a sheet is not drawn after the resizes"
  done
  import -window root -crop "1920x1080+$gx+$gy" +repage "$shot"
  echo "the sheets over the game: $shot"
fi

kill -0 "$app" || fail "the program ended"
say quit
echo "1 passed, 0 failed"
