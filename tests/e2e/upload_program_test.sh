#!/usr/bin/env bash
# The real program with a saved token and a match waiting: at start it checks
# the token once with the service, and its upload thread posts the match and
# records it in sync/sent.json. Nothing it writes holds the token.
set -euo pipefail
exe="$1"
server="$2"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../test_support/desktop.sh"
desktop_in_xvfb 1280x800 "$0" "$@"
desktop_start

token="tok-e2e-0000-7788"
service="$desktop_tmp/service"
mkdir -p "$service"
echo '{"/v1/me": [{"status": 200, "body": "{\"email\":\"player@example.org\"}"}]}' >"$service/answers.json"
python3 "$server" --dir "$service" --lifetime 100 & desktop_pids+=($!)
wait_for 10 test -s "$service/port" || fail "the test service did not start"
export QUILLMARK_API_BASE="http://127.0.0.1:$(cat "$service/port")"

data="$XDG_DATA_HOME/Quillmark"
mkdir -p "$data" "$desktop_tmp/sessions/session_1" "$desktop_tmp/sessions/session_2"
printf '{"v":1,"baseUrl":null,"token":"%s"}' "$token" >"$data/sync.json"
printf '{"match":{"mode":"ranked"}}\r\n' >"$desktop_tmp/sessions/session_1/upload.json"
printf '{"match":{"mode":"practice"}}' >"$desktop_tmp/sessions/session_2/upload.json"
export QUILLMARK_SESSIONS_ROOT="$desktop_tmp/sessions"

"$exe" 2>"$desktop_tmp/err" & app=$!
desktop_pids+=($app)

wait_for 20 test -s "$data/sync/sent.json" || fail "the match was not recorded as sent"
wait_for 10 grep -q '^\[upload\] sent 1 rejected 0 pending 0$' "$desktop_tmp/err" ||
  fail "no upload summary line"
grep -qx '\[sync\] token verified for player@example.org' "$desktop_tmp/err" ||
  fail "no token check line"
[ "$(cat "$data/sync/sent.json")" = $'{\n  "session_1": "sent"\n}' ] || fail "sent.json: $(cat "$data/sync/sent.json")"
posts=$(grep -c '"method": "POST"' "$service/requests.log" || true)
[ "$posts" = 1 ] || fail "expected one POST, the service saw $posts"
grep -q "\"authorization\": \"Bearer $token\"" "$service/requests.log" || fail "the token was not sent"
if grep -q "0000-7788" "$desktop_tmp/err"; then fail "the token reached stderr"; fi
sleep 6  # one more round: nothing is posted again
posts=$(grep -c '"method": "POST"' "$service/requests.log" || true)
[ "$posts" = 1 ] || fail "the match was posted again"
kill -0 "$app" || fail "the program ended"
echo "1 passed, 0 failed"
