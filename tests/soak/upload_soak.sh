#!/usr/bin/env bash
# The upload soak: the real program, a saved token and a sessions folder in
# which match after match is left to upload, against a match service that answers posts badly on
# purpose (redirects of every kind to the same and to another origin, 500 and
# 503, 422, 401 and 403, cut connections, stalls), while the program is
# ended with kill -9 at random moments and started again (new matches keep
# appearing between starts until 85 % of the kills are done). At the end the
# program runs until every match is settled, and the service's log is judged
# (see upload_soak_service.py): nothing recorded "sent" that the service did
# not accept, nothing posted again once accepted, no body changed.
#
#   upload_soak.sh QUILLMARK [KILLS] [MATCHES] [SEED] [SETTLE_SECONDS]
#
# Defaults: 60 kills over 30 matches, a random seed, 600 s to settle. The
# figures are printed as JSON (and kept in $QM_SOAK_REPORT when it is set);
# the script ends with 1 when any of them is wrong.
set -euo pipefail
exe="$1"
kills="${2:-60}"
matches="${3:-30}"
seed="${4:-$(( (RANDOM << 15) | RANDOM ))}"
settle="${5:-600}"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1280x800 "$0" "$@"
desktop_start

token="tok-soak-0000-5150"
service="$desktop_tmp/service"
mkdir -p "$service"
python3 "$here/upload_soak_service.py" serve --dir "$service" --token "$token" --seed "$seed" \
  --lifetime $((settle + kills * 20 + 120)) & desktop_pids+=($!)
wait_for 30 test -s "$service/port" || fail "the soak service did not start"
export QUILLMARK_API_BASE="http://127.0.0.1:$(cat "$service/port")"

data="$XDG_DATA_HOME/Quillmark"
sessions="$desktop_tmp/sessions"
mkdir -p "$data" "$sessions"
printf '{"v":1,"baseUrl":null,"token":"%s"}' "$token" >"$data/sync.json"
# Match i's folder and upload.json, written whole (through a rename) as the
# game's plugin would leave it at the end of a match.
added=0
add_match() {
  [ "$added" -lt "$matches" ] || return 0
  added=$((added + 1))
  local m="$sessions/session_20261215_$(printf %04d "$added")"
  mkdir -p "$m"
  printf '{\r\n  "match": {"mode": "ranked", "id": %d},\r\n  "opponent": "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac",\r\n  "turns": [%s]\r\n}\r\n' \
    "$added" "$(seq -s, 1 $((added * 7)))" >"$m/upload.json.part"
  mv "$m/upload.json.part" "$m/upload.json"
}
for i in 1 2 3 4; do add_match; done
for i in 1 2; do
  mkdir -p "$sessions/session_practice_$i"
  printf '{"match":{"mode":"Practice","id":%d}}' "$i" >"$sessions/session_practice_$i/upload.json"
done
export QUILLMARK_SESSIONS_ROOT="$sessions"

settled() {
  python3 - "$data/sync/sent.json" "$matches" <<'EOF'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.exit(0 if len(json.load(f)) >= int(sys.argv[2]) else 1)
except (OSError, ValueError):
    sys.exit(1)
EOF
}

count() { grep -c "$1" "$service/requests.log" 2>/dev/null || true; }

# One kill in five comes at a random moment of the start; the others at a
# random moment of the 10 s after the program's first request (its token
# check), while it posts.
mapfile -t schedule < <(python3 -c '
import random, sys
r = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    print(int(r.random() < 0.2), "%.3f" % (r.random() * 10))' "$seed" "$kills")
echo "soak: $kills kills over $matches matches, seed $seed"
for k in $(seq 1 "$kills"); do
  read -r early life <<<"${schedule[$((k - 1))]}"
  # More matches are played as the soak goes on: all are there at 85 % of it.
  while [ "$added" -lt "$matches" ] &&
        [ $((added - 4)) -lt $(( k * (matches - 4) * 100 / (kills * 85) )) ]; do add_match; done
  checks=$(count '"/v1/me"')
  "$exe" 2>>"$desktop_tmp/err" & app=$!
  if [ "$early" = 0 ]; then
    wait_for 30 test "$(count '"/v1/me"')" -gt "$checks" || true
  fi
  sleep "$life"
  kill -9 "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  echo "kill $k after ${life}s$([ "$early" = 1 ] && echo " from the start"): $(count '"accepted"') acceptances so far"
done

while [ "$added" -lt "$matches" ]; do add_match; done
"$exe" 2>>"$desktop_tmp/err" & app=$!
desktop_pids+=($app)
wait_for "$settle" settled || echo "soak: not every match settled within ${settle}s"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

set +e
report="$(python3 "$here/upload_soak_service.py" check --dir "$service" --sessions "$sessions" \
  --sent "$data/sync/sent.json" --kills "$kills")"
verdict=$?
set -e
echo "$report"
if [ -n "${QM_SOAK_REPORT:-}" ]; then
  printf '%s\n' "$report" >"$QM_SOAK_REPORT"
  cp "$service/requests.log" "$QM_SOAK_REPORT.requests.log"
fi
if grep -q "$token" "$desktop_tmp/err"; then fail "the token reached stderr"; fi
[ "$verdict" = 0 ] || fail "the soak found lost, repeated or changed matches"
echo "1 passed, 0 failed"
