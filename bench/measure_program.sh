#!/usr/bin/env bash
# What a running companion costs: CPU and memory of the host process and of
# every web process it started, with the fake game in front under Xvfb and
# openbox, as a player runs it: a match in progress (no result yet, so the
# viewer's pill pulses while the plugin writes), both match sheets over the
# game and the viewer window fully on screen beside it.
#
#   bench/measure_program.sh <Quillmark> <qm_make_fixture> <qm_fake_game> [seconds] [soak-minutes]
#
# Samples, each `seconds` long (20 unless given), in this order:
#   idle-start        the program just started, no game yet (the overlay
#                     windows made but never shown)
#   xtrace-idle-start X requests flushed per host thread in that state
#   viewer-still      the viewer on screen, state.json not touched (the pill
#                     reads Idle after 6 s)
#   viewer-live       the viewer on screen, state.json rewritten (same
#                     content, new time) every 2 s, as the plugin does: the
#                     pill reads Live and pulses
#   sheets-still      the viewer closed: the sheets alone, still
#   sheets-live       the sheets alone, rewritten every 2 s
#   xtrace-sheets     X requests flushed per host thread, sheets still (below)
#   big-sheets-still  a 1 MB state.json and 10,000 pictures, the sheets alone
#   big-still         the same with the viewer on screen
#   big-live          the same rewritten every 2 s with the same bytes
#   big-real          the same really changing: two versions of the file
#                     (the second a little later in the match: times, event
#                     and snapshot counts, the phase, a card drawn from the
#                     deck into the hand) written in turn every 2 s
#   huge-still        a 7.5 MB state.json (under the 8 MiB ceiling), viewer
#   huge-live         the same rewritten every 2 s with the same bytes
#   huge-real         the same really changing, as big-real
#   no-game           the plain match, the viewer closed and the game gone
#   xtrace-no-game    X requests flushed per host thread without a game
# With `soak-minutes`, a last phase: the plain match live with the viewer on
# screen for that long, the PSS of each process printed every minute.
# QM_MEASURE_STATES="viewer-live no-game" runs only the samples named (the
# set-up of the others still runs, unmeasured, but for the large shapes when
# none of their samples is named). QM_MEASURE_SPLIT=1 adds to each sample
# where its memory goes (bench/smaps_split.py); QM_MEASURE_SMAPS=DIR keeps
# each process's /proc/PID/smaps at the end of each sample in DIR. QM_MEASURE_GC=1 runs the
# program with JavaScriptCore's collection log (JSC_logGC, written to the web
# process's standard error) and adds to each sample the script heap of the
# web process: its size after the sample's last full collection (what the
# pages hold alive) and the largest size a collection of the sample began at;
# unlike PSS, the first does not move with the machine's load or the time of
# the collections.
#
# For each sample it prints the CPU time per process as a share of one core
# (from utime+stime in /proc/<pid>/stat) and its PSS at the end
# (smaps_rollup), and the whole program's sums. PSS splits a page shared with
# other programs among them, so it falls while other programs map the same
# libraries (other web views on the machine) and rises when they end; the
# sums also give the program alone: its private pages plus each page it
# shares counted once, as if no other program mapped it (an upper bound).
# Each process's line also gives its wake-ups per second (voluntary context
# switches of all its threads), and each sample's head the machine's load
# average at its start and end. The web processes' PSS (and their anonymous
# memory, which no other program shares) is also read once a second through
# the sample, and its mean and largest reading printed: it
# rises and falls with the script heap's collections, so the reading at the
# end is one moment of that.
# It also gives the wake-ups per second of each thread of the host
# (voluntary context switches in /proc/<pid>/task/<tid>/status; threads under
# 0.5 a second are left out). The xtrace samples count the requests each
# host thread flushes to the X server under strace (Xlib writes them to its
# socket with writev, nothing else here does; every round trip is one such
# write; the traced threads run slower), where strace can attach.
# With QM_MEASURE_THREADS=1 each process's threads taking 0.2 % of one core or
# more are listed under it with their share.
# With QM_MEASURE_PERF=DIR each sample is also profiled with perf (its
# cpu-clock, every process of the program) into DIR/<sample>.data.
# Runs started together by bench/measure_trees.sh (one per program tree) take
# each sample in the same window: with QM_MEASURE_SYNC=DIR,
# QM_MEASURE_PEERS=N and QM_MEASURE_NAME=NAME, each run says in DIR that it is
# ready for a sample and starts it once all N are (a run that ended early
# counts as ready; after 15 minutes a run goes on alone).
# Reported, never asserted. The machine's other load shows in the figures:
# compare within one run.
set -euo pipefail
sync_dir="${QM_MEASURE_SYNC:-}"
sync_peers="${QM_MEASURE_PEERS:-1}"
sync_name="${QM_MEASURE_NAME:-$$}"
# A step that fails ends the run; it says which (and tells the runs beside it).
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?"; [ -z "$sync_dir" ] || touch "$sync_dir/ended.$sync_name"' ERR
exe="$1"
fixture="$2"
fake_game="$3"
seconds="${4:-20}"
soak_minutes="${5:-0}"
states="${QM_MEASURE_STATES:-}"
per_thread="${QM_MEASURE_THREADS:-0}"
perf_dir="${QM_MEASURE_PERF:-}"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../tests/test_support/desktop.sh"
desktop_in_xvfb 2560x1000 "$0" "$@"
desktop_start
# A run that fails tells the runs beside it, which then stop waiting for it.
eval "$(declare -f fail | sed '1s/^fail/desktop_fail/')"
fail() {
  [ -z "$sync_dir" ] || touch "$sync_dir/ended.$sync_name"
  desktop_fail "$@"
}

# The plain match in progress; later samples write other shapes in its place.
desktop_demo_match "$fixture"
"$fixture" --in-progress "$desktop_tmp/demo" >/dev/null

[ -z "${QM_MEASURE_GC:-}" ] || export JSC_logGC=1
"$exe" --advanced 2>"$desktop_tmp/err" & app=$!
desktop_pids+=($app)
wait_for_tray_icon || fail "the tray never took in the icon"
sleep 5  # the overlay threads started, the windows made

mkdir -p "$desktop_tmp/game"
# Named as this run's game (QUILLMARK_GAME_EXE), so that no other run's fake
# game is taken for it.
cp "$fake_game" "$desktop_tmp/game/$QUILLMARK_GAME_EXE"
mkfifo "$desktop_tmp/game-in"
start_game() {
  "$desktop_tmp/game/$QUILLMARK_GAME_EXE" --geometry 1280x720+0+100 <"$desktop_tmp/game-in" >/dev/null & game=$!
  desktop_pids+=($game)
  exec 3>"$desktop_tmp/game-in"
  wait_for 10 bash -c "xdotool search --onlyvisible --class UnityWndClass" || fail "the fake game shows no window"
  echo activate >&3
}

state_file() { find "$QUILLMARK_SESSIONS_ROOT" -name state.json | sort | tail -n1; }

# The viewer, 1200 px wide, fully on screen right of the game. Its title is
# the program's name and version alone: the sheets' titles begin the same way
# ("... — You", "... — Opponent"), and a sheet taken for the viewer would be
# moved and then closed (hidden) in its place.
viewer_title='^Quillmark v[0-9.]+$'
viewer_wid=""
open_viewer() {
  tray_menu_pick Down Return
  wait_for 15 window_named "$viewer_title" || fail "the viewer window did not open"
  # A search fails when a window it looks at goes away under it (the tray's
  # menu closing): it is asked again.
  local tries
  viewer_wid=""
  for tries in $(seq 1 25); do
    viewer_wid=$(window_named "$viewer_title" 2>/dev/null | head -n1) || true
    [ -z "$viewer_wid" ] || break
    sleep 0.2
  done
  [ -n "$viewer_wid" ] || fail "the viewer window could not be found"
  xdotool windowmove "$viewer_wid" 1300 0 || true
  echo activate >&3
  sleep 3
}
close_viewer() {
  wmctrl -i -c "$viewer_wid" || true
  sleep 3
}

# The match made live: state.json written after the game started.
make_live() {
  touch "$(state_file)"
  wait_for 45 window_named "You$" ||
    fail "the local sheet did not appear (shown: $(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do xdotool getwindowname "$w"; done | tr '\n' '|'))"
  wait_for 5 window_named "Opponent$" || fail "the opponent sheet did not appear"
  sleep 5  # pages loaded, first pictures drawn
}

# shape ARGS...: the current match written again in the shape the fixture
# options give, made live.
shape() {
  "$fixture" --in-progress "$@" "$desktop_tmp/demo" >/dev/null
  make_live
}

rewriter=""
start_rewriting() {
  local state
  state=$(state_file)
  ( while :; do
      cp "$state" "$state.tmp" && mv "$state.tmp" "$state"
      sleep 2
    done ) & rewriter=$!
  desktop_pids+=($rewriter)
  sleep 2
}
# The next version of the match, as the plugin writes it a little later:
# times and counts moved on, another phase, the local player's last deck card
# drawn into the hand. Written in the file's own layout.
next_version() {
  python3 - "$1" <<'PY'
import json, sys
state = json.load(open(sys.argv[1], encoding="utf-8"))
state["updatedMs"] = state.get("updatedMs", 0) + 2000
state["events"] = state.get("events", 0) + 3
state["snapshots"] = state.get("snapshots", 0) + 1
state["phase"] = "Draw" if state.get("phase") != "Draw" else "Main"
for player in state.get("players", []):
    if player.get("isLocal") is True and player.get("deck"):
        player.setdefault("hand", []).append(player["deck"].pop())
        break
sys.stdout.write(json.dumps(state, indent=2, ensure_ascii=False) + "\n")
PY
}

# The match really changing: the file and its next version written in turn
# every 2 s, each replacing the other as the plugin replaces it.
start_changing() {
  local state
  state=$(state_file)
  cp "$state" "$desktop_tmp/version-0.json"
  next_version "$state" >"$desktop_tmp/version-1.json"
  ( n=1; while :; do
      cp "$desktop_tmp/version-$n.json" "$state.tmp" && mv "$state.tmp" "$state"
      n=$((1 - n))
      sleep 2
    done ) & rewriter=$!
  desktop_pids+=($rewriter)
  sleep 2
}
stop_rewriting() {
  kill "$rewriter" 2>/dev/null || true
  wait "$rewriter" 2>/dev/null || true
  rewriter=""
}

hz=$(getconf CLK_TCK)

# The host and everything below it (web processes, and any sandbox between).
descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}
ticks() { awk '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$1/stat" 2>/dev/null || echo 0; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
anon_kb() { awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
name_of() { local n; n=$(cat "/proc/$1/comm" 2>/dev/null || echo gone); echo "$n"; }
# Voluntary context switches of all the threads of a process.
proc_switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# The program's pages as if it ran alone (kB): private pages of each process,
# and the pages of each shared mapping once, at the most any process has of it.
alone_kb() {
  python3 - "$@" <<'PY'
import re, sys
private = 0
shared = {}
for pid in sys.argv[1:]:
    try:
        lines = open(f"/proc/{pid}/smaps").read().splitlines()
    except OSError:
        continue
    key = None
    for line in lines:
        head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ ([0-9a-f]+) (\S+) (\d+)", line)
        if head:
            offset, dev, inode = head.groups()
            key = (dev, inode, offset) if inode != "0" else (pid, line.split()[0])
            continue
        field = re.match(r"^(Private_Clean|Private_Dirty|Shared_Clean|Shared_Dirty):\s+(\d+)", line)
        if not field:
            continue
        if field.group(1).startswith("Private"):
            private += int(field.group(2))
        else:
            shared.setdefault(key, {}).setdefault(pid, 0)
            shared[key][pid] += int(field.group(2))
print(private + sum(max(v.values()) for v in shared.values()))
PY
}

# "tid ticks switches" for each thread of a process.
thread_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" \
      "$(awk '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "$task/stat" 2>/dev/null || echo 0)" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)"
  done
}

# thread_shares PID SECONDS BEFORE: the threads of a process that took 0.2 %
# of one core or more, or woke 2 times a second or more, since the
# "tid ticks switches" lines given.
thread_shares() {
  local pid=$1 s=$2
  join <(printf '%s\n' "$3" | sort) <(thread_ticks "$pid" | sort) 2>/dev/null |
    while read -r tid was woke now wakes; do
      awk -v n="$(cat "/proc/$pid/task/$tid/comm" 2>/dev/null || echo gone)" -v t="$tid" \
        -v d="$((now - was))" -v w="$((wakes - woke))" -v hz="$hz" -v s="$s" \
        'BEGIN { c = 100 * d / hz / s; if (c >= 0.2 || w / s >= 2) printf "      %-18s %7d  cpu %6.2f %%  %6.1f wake-ups/s\n", n, t, c, w / s }'
    done | sort -k3 -n -r
}

switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$app/task/$1/status" 2>/dev/null || echo 0; }
host_threads() { ls "/proc/$app/task"; }
thread_name() { cat "/proc/$app/task/$1/comm" 2>/dev/null || echo gone; }

# thread_rates SECONDS BEFORE...: one line per thread of the host with its
# wake-ups per second since the counts given (tid=count words).
thread_rates() {
  local s=$1 entry tid total=0 lines=""
  shift
  for entry in "$@"; do
    tid=${entry%%=*}
    [ -e "/proc/$app/task/$tid" ] || continue
    local d=$(( $(switches "$tid") - ${entry#*=} ))
    total=$((total + d))
    lines+="$(awk -v n="$(thread_name "$tid")" -v t="$tid" -v d="$d" -v s="$s" \
      'BEGIN { if (d / s >= 0.5) printf "    %-16s %7d  %7.1f wake-ups/s\n", n, t, d / s }')"$'\n'
  done
  printf '%s' "$lines" | sort -k3 -n -r | sed '/^$/d'
  awk -v d="$total" -v s="$s" 'BEGIN { printf "  host threads: %.1f wake-ups/s in all\n", d / s }'
}

wanted() { [ -z "$states" ] || [[ " $states " == *" $1 "* ]]; }

# sync_point LABEL: with runs beside this one, waits until every one of them is
# ready for the sample LABEL (or has ended).
sync_point() {
  [ -n "$sync_dir" ] || return 0
  touch "$sync_dir/$1.$sync_name"
  local end=$((SECONDS + 900)) ready
  while [ $SECONDS -lt $end ]; do
    ready=$(find "$sync_dir" -maxdepth 1 \( -name "$1.*" -o -name 'ended.*' \) | wc -l)
    [ "$ready" -lt "$sync_peers" ] || return 0
    sleep 0.2
  done
  echo "($1: the runs beside this one were not ready after 15 minutes; measured alone)"
}

sample() {
  local label=$1 pids pid tid
  wanted "$label" || return 0
  sync_point "$label"
  declare -A before threads_before wakes_before
  local woke=() load_before
  load_before=$(loadavg)
  pids=$(descendants "$app")
  for pid in $pids; do
    before[$pid]=$(ticks "$pid")
    wakes_before[$pid]=$(proc_switches "$pid")
    [ "$per_thread" = 0 ] || threads_before[$pid]=$(thread_ticks "$pid")
  done
  for tid in $(host_threads); do woke+=("$tid=$(switches "$tid")"); done
  local profiler="" err_at
  err_at=$(stat -c %s "$desktop_tmp/err")
  if [ -n "$perf_dir" ]; then
    mkdir -p "$perf_dir"
    perf record -q -e cpu-clock -g -o "$perf_dir/$label.data" -p "$(echo $pids | tr ' ' ,)" \
      -- sleep "$seconds" >/dev/null 2>&1 & profiler=$!
  fi
  # The web processes' memory once a second (see the head of this file).
  local web_pids=() polls="$desktop_tmp/web-pss" poller
  for pid in $pids; do [[ "$(name_of "$pid")" != WebKitWebProc* ]] || web_pids+=("$pid"); done
  : >"$polls"
  ( while :; do
      sleep 1
      total=0 anon=0
      for pid in "${web_pids[@]}"; do
        total=$((total + $(pss_kb "$pid")))
        anon=$((anon + $(anon_kb "$pid")))
      done
      echo "$total $anon" >>"$polls"
    done ) & poller=$!
  sleep "$seconds"
  kill "$poller" 2>/dev/null || true
  wait "$poller" 2>/dev/null || true
  [ -z "$profiler" ] || wait "$profiler" 2>/dev/null || true
  local total_ticks=0 total_pss=0
  printf '%s (%s s, load %s -> %s)\n' "$label" "$seconds" "$load_before" "$(loadavg)"
  for pid in $pids; do
    [ -e "/proc/$pid" ] || continue
    local t p w
    t=$(( $(ticks "$pid") - ${before[$pid]} ))
    w=$(( $(proc_switches "$pid") - ${wakes_before[$pid]} ))
    p=$(pss_kb "$pid")
    total_ticks=$((total_ticks + t))
    total_pss=$((total_pss + p))
    awk -v n="$(name_of "$pid")" -v pid="$pid" -v t="$t" -v hz="$hz" -v s="$seconds" -v p="$p" -v w="$w" \
      'BEGIN { if (p == 0 && t == 0) exit; printf "  %-22s %7d  cpu %6.2f %%  pss %7.1f MB  %6.1f wake-ups/s\n", n, pid, 100 * t / hz / s, p / 1024, w / s }'
    [ "$per_thread" = 0 ] || thread_shares "$pid" "$seconds" "${threads_before[$pid]}"
  done
  local alone live=()
  for pid in $pids; do [ -e "/proc/$pid" ] && live+=("$pid"); done
  alone=$(alone_kb "${live[@]}")
  awk -v t="$total_ticks" -v hz="$hz" -v s="$seconds" -v p="$total_pss" -v a="$alone" \
    'BEGIN { printf "  whole program: cpu %.2f %% of one core, pss %.1f MB, alone %.1f MB\n", 100 * t / hz / s, p / 1024, a / 1024 }'
  [ "${#web_pids[@]}" -eq 0 ] || awk '$1 > 0 { n++; sum += $1; anon += $2; if ($1 > top) top = $1 }
    END { if (n) printf "  web process pss over the sample: mean %.1f MB, largest %.1f MB (%d readings); its anonymous memory: mean %.1f MB\n", sum / n / 1024, top / 1024, n, anon / n / 1024 }' "$polls"
  echo "  host threads waking 0.5 times a second or more:"
  thread_rates "$seconds" "${woke[@]}"
  if [ -n "${QM_MEASURE_SPLIT:-}" ]; then python3 "$here/smaps_split.py" "${live[@]}" | sed 's/^/  /'; fi
  if [ -n "${QM_MEASURE_SMAPS:-}" ]; then
    mkdir -p "$QM_MEASURE_SMAPS"
    for pid in "${live[@]}"; do cp "/proc/$pid/smaps" "$QM_MEASURE_SMAPS/$label-$(name_of "$pid")-$pid.smaps" 2>/dev/null || true; done
  fi
  if [ -n "${QM_MEASURE_GC:-}" ]; then
    # A full collection logs "START M <size>kb" and, on a later line, "=> <size>kb"
    # once it has marked what stays alive.
    tail -c +"$((err_at + 1))" "$desktop_tmp/err" | awk '
      /START M [0-9.]+kb/ { match($0, /START M [0-9.]+kb/); s = substr($0, RSTART + 8, RLENGTH - 10) + 0; full = 1; n++; if (s > top) top = s }
      /START [^M]/ { full = 0 }
      full && /=> [0-9.]+kb/ { match($0, /=> [0-9.]+kb/); kept = substr($0, RSTART + 3, RLENGTH - 5) + 0; full = 0 }
      END { if (n) printf "  script heap: %.1f MB alive after the last full collection, collections begun at up to %.1f MB (%d full)\n", kept / 1024, top / 1024, n;
            else print "  script heap: no full collection in the sample" }'
  fi
}

# Flushes of X requests per second of each host thread, under strace for
# `seconds`.
xtrace_sample() {
  local label=$1
  wanted "$label" || return 0
  sync_point "$label"
  command -v strace >/dev/null || { echo "$label: no strace"; return 0; }
  local tid n out="$desktop_tmp/xtrace"
  rm -rf "$out"
  mkdir -p "$out"
  local tracers=()
  for tid in $(host_threads); do
    timeout -s INT "$seconds" strace -qq -yy -e trace=writev -o "$out/$tid" -p "$tid" \
      2>/dev/null & tracers+=($!)
  done
  wait "${tracers[@]}" 2>/dev/null || true
  printf '%s (%s s)\n' "$label" "$seconds"
  local any=0
  for tid in $(host_threads); do
    [ -f "$out/$tid" ] || continue
    n=$(grep -c '^writev([0-9]*<UNIX-STREAM' "$out/$tid" || true)
    [ "$n" -gt 0 ] || continue
    any=1
    awk -v name="$(thread_name "$tid")" -v t="$tid" -v n="$n" -v s="$seconds" \
      'BEGIN { printf "    %-16s %7d  %7.1f X flushes/s\n", name, t, n / s }'
  done
  [ "$any" = 1 ] || echo "    no thread flushed X requests (or strace could not attach)"
}

# PSS of each process of the program every minute for `soak_minutes`, the
# plain match live with the viewer on screen, with each process's anonymous
# pages (its heaps: what the program itself grows) and the program alone.
soak() {
  local minute pid pids
  printf 'soak (%s min, the viewer on screen, state.json rewritten every 2 s)\n' "$soak_minutes"
  for minute in $(seq 0 "$soak_minutes"); do
    [ "$minute" = 0 ] || sleep 60
    pids=$(descendants "$app")
    local line total=0 p
    line=$(printf '  %3d min' "$minute")
    for pid in $pids; do
      p=$(pss_kb "$pid")
      [ "$p" -gt 0 ] || continue
      total=$((total + p))
      line+=$(awk -v n="$(name_of "$pid")" -v p="$p" -v a="$(anon_kb "$pid")" \
        'BEGIN { printf "  %s %.1f MB (anon %.1f)", n, p / 1024, a / 1024 }')
    done
    local live=()
    for pid in $pids; do [ -e "/proc/$pid" ] && live+=("$pid"); done
    line+=$(awk -v p="$total" -v a="$(alone_kb "${live[@]}")" \
      'BEGIN { printf "  | whole %.1f MB, alone %.1f MB", p / 1024, a / 1024 }')
    echo "$line"
  done
}

sample idle-start
xtrace_sample xtrace-idle-start
remaining="viewer-still viewer-live sheets-still sheets-live xtrace-sheets big-sheets-still big-still big-live big-real huge-still huge-live huge-real no-game xtrace-no-game"
if [ -n "$states" ] && [ "$soak_minutes" = 0 ]; then
  more=0
  for s in $remaining; do wanted "$s" && more=1; done
  if [ "$more" = 0 ]; then
    [ -z "$sync_dir" ] || touch "$sync_dir/ended.$sync_name"
    exit 0
  fi
fi

# The game, then the match made live after it started.
sleep 1.1
start_game
open_viewer
make_live
sleep 2
sample viewer-still
start_rewriting
sample viewer-live
stop_rewriting

close_viewer
sample sheets-still
start_rewriting
sample sheets-live
stop_rewriting
xtrace_sample xtrace-sheets

# The large shapes are written only when one of their samples is wanted (or
# all are), so that a soak of the plain match starts from it alone.
if wanted big-sheets-still || wanted big-still || wanted big-live || wanted big-real; then
  shape --state-bytes 1048576 --pictures 10000
  sample big-sheets-still
  open_viewer
  sample big-still
  if wanted big-live; then
    start_rewriting
    sample big-live
    stop_rewriting
  fi
  if wanted big-real; then
    start_changing
    sample big-real
    stop_rewriting
  fi
fi

if wanted huge-still || wanted huge-live || wanted huge-real; then
  [ -n "$viewer_wid" ] && window_named "$viewer_title" >/dev/null || open_viewer
  shape --state-bytes 7864320 --pictures 10000
  sample huge-still
  if wanted huge-live; then
    start_rewriting
    sample huge-live
    stop_rewriting
  fi
  if wanted huge-real; then
    start_changing
    sample huge-real
    stop_rewriting
  fi
  shape
fi

close_viewer
echo quit >&3
wait "$game" 2>/dev/null || true
sleep 3
sample no-game
xtrace_sample xtrace-no-game

if [ "$soak_minutes" -gt 0 ]; then
  start_game
  open_viewer
  make_live
  start_rewriting
  soak
  stop_rewriting
fi

[ -z "$sync_dir" ] || touch "$sync_dir/ended.$sync_name"
