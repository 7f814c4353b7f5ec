#!/usr/bin/env bash
# The setup mode of the Windows program under Wine, as a whole process:
# `--setup-game --game-dir <folder>` against a BepInEx archive on a local
# HTTPS server and a fake game, with the Steam launch going through the
# shell's "steam:" handler (ShellExecuteW), which this test registers as the
# fake launcher in the test run's own Wine prefix and nowhere else.
#
# The program's archive address and digest are build settings that a
# release keeps; the test host is the program's own command-line code with
# only the test server's address, digest and certificate added (as on
# Linux). The program itself runs for the case without a payload.
#
#   setup_game_wine_test.sh <test host .exe> <Quillmark.exe> <fake game .exe>
#                           <fake Steam .exe> <https_server.py>
set -euo pipefail
testhost="$1"
program="$2"
fake_game="$3"
fake_steam="$4"
server="$5"

# The handler is registered only in the Wine prefix that this test run made
# (scripts/test-windows.sh names it): never in a prefix of the user's, never
# outside Wine.
if [ -z "${WINEPREFIX:-}" ] || [ "${QM_WINE_TEST_PREFIX:-}" != "$WINEPREFIX" ]; then
  echo "skipped: the fake steam: handler is registered only in the test run's own Wine prefix"
  exit 77
fi

source "$(dirname "$0")/../test_support/wine_data_folder.sh"
work="$(mktemp -d -t qm-setup-game-XXXXXX)"
server_pid=""
registered=""
keep_data_folder
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$registered" ] && wine reg delete 'HKCR\steam' /f >/dev/null 2>&1 || true
  restore_data_folder
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
win() { winepath -w "$1" 2>/dev/null; }

# A test CA and a certificate for 127.0.0.1 (Schannel compares the host with
# the certificate's DNS names, so it is named as one too).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillmark test CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" \
  -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# The archive, made now, at the pinned path of the server.
archive_path="/projects/bepinex_be/791/BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791%2Bb782da4.zip"
archive="$work/root$archive_path"
mkdir -p "$(dirname "$archive")"
python3 - "$archive" <<'EOF'
import sys
import zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("BepInEx/", "")
    z.writestr("BepInEx/core/BepInEx.Unity.IL2CPP.dll", "loader")
    z.writestr("BepInEx/core/x.dll", "x")
    z.writestr("winhttp.dll", "proxy")
EOF
digest="$(sha256sum "$archive" | cut -d' ' -f1)"

: >"$work/requests.log"
python3 "$server" --cert "$work/server.pem" --key "$work/server.key" --root "$work/root" \
  --log "$work/requests.log" --port-file "$work/port" --lifetime 230 &
server_pid=$!
for _ in $(seq 1 400); do
  [ -s "$work/port" ] && break
  sleep 0.025
done
[ -s "$work/port" ] || { echo "the archive server did not report its port"; exit 1; }
url="https://127.0.0.1:$(cat "$work/port")$archive_path"

# The program's folder with its payload, and the game folder. The game runs
# under a name of its own, so that no other test's game is taken for it.
app="$work/app"
mkdir -p "$app/plugin"
cp "$testhost" "$app/Quillmark.exe"
printf 'plugin-1' >"$app/plugin/Quillmark.Plugin.dll"
printf 'core-1' >"$app/plugin/CorvaneDeckTracker.Core.dll"
printf '1.2.3\n' >"$app/plugin/version.txt"
game="$work/game/Corvane TCG"
mkdir -p "$game"
game_name="qmfake-$$.exe"
cp "$fake_game" "$game/CorvaneTCG.exe"
cp "$fake_game" "$game/$game_name"
launches="$work/launches.log"

wine reg add 'HKCR\steam' /v 'URL Protocol' /d '' /f >/dev/null 2>&1
registered=1
wine reg add 'HKCR\steam\shell\open\command' /ve /d "\"$(win "$fake_steam")\" \"%1\"" /f \
  >/dev/null 2>&1

local_app_data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
setup_log="$local_app_data/Quillmark/setup.log"

# Runs the setup mode of `exe` with the test server's digest `sha`; sets
# `out` and `code`.
run_setup() {
  local exe="$1" sha="$2"
  code=0
  out="$(QM_TEST_ARCHIVE_URL="$url" QM_TEST_ARCHIVE_SHA256="$sha" QM_TEST_CA_FILE="$(win "$work/ca.pem")" \
    QM_TEST_FAST=1 QUILLMARK_GAME_EXE="$game_name" \
    QM_FAKE_STEAM_LOG="$(win "$launches")" QM_FAKE_STEAM_GAME="$(win "$game/$game_name")" \
    wine "$exe" --setup-game --game-dir "$(win "$game")" 2>/dev/null)" || code=$?
}
count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
folder_line="[setup] game folder: $(win "$game") (option)"

# A download whose digest is not the pinned one: the Part's failure line,
# nothing cached, nothing unpacked, no launch.
wrong="$(printf 'another archive' | sha256sum | cut -d' ' -f1)"
run_setup "$app/Quillmark.exe" "$wrong"
expected="$folder_line
[setup] downloading BepInEx 6.0.0-be.791…
[setup] failed: The BepInEx download did not match the pinned hash (got $digest)."
if [ "$out" = "$expected" ] && [ "$code" -eq 1 ]; then
  echo "ok: a wrong digest is refused"
else
  fail "wrong digest: expected (exit 1)"$'\n'"$expected"$'\n'"got (exit $code)"$'\n'"$out"
fi
[ -e "$game/BepInEx" ] && fail "wrong digest: something was unpacked into the game folder"
[ -e "$local_app_data/Quillmark/cache/BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791+b782da4.zip" ] \
  && fail "wrong digest: the archive was cached"
[ "$(count_lines "$launches")" -eq 0 ] || fail "wrong digest: the game was launched"

# The whole setup: fetched and checked, unpacked, configured, the first
# launch generating the interop assemblies, the plugin copied, the second
# launch seeing the hooks; every line printed and in setup.log.
: >"$work/requests.log"
printf 'a line of an earlier run\n' >"$setup_log" 2>/dev/null || true
run_setup "$app/Quillmark.exe" "$digest"
expected="$folder_line
[setup] downloading BepInEx 6.0.0-be.791…
[setup] extracting BepInEx…
[setup] BepInEx 6.0.0-be.791 installed (3 files)
[setup] log settings: UnityLogListening off, console off
[setup] first launch: BepInEx is generating the game's interop assemblies…
[setup] interop assemblies generated (3)
[setup] plugin 1.2.3 installed
[setup] second launch: checking that the plugin loads and patches…
[setup] ready: plugin 1.2.3 loaded, hooks installed
[setup] done"
if [ "$out" = "$expected" ] && [ "$code" -eq 0 ]; then
  echo "ok: the whole setup"
else
  fail "whole setup: expected (exit 0)"$'\n'"$expected"$'\n'"got (exit $code)"$'\n'"$out"
fi
logged="$(sed 's/^\[setup\] //' <<<"$expected")"
[ "$(cat "$setup_log" 2>/dev/null)" = "$logged" ] || fail "setup.log holds"$'\n'"$(cat "$setup_log" 2>/dev/null)"
[ "$(count_lines "$launches")" -eq 2 ] || fail "expected two launches through the steam: handler"
[ "$(count_lines "$work/requests.log")" -eq 1 ] || fail "expected one download"
[ "$(cat "$game/BepInEx/.bepinex-build" 2>/dev/null)" = "6.0.0-be.791" ] || fail "no build marker"
cmp -s "$app/plugin/Quillmark.Plugin.dll" "$game/BepInEx/plugins/Quillmark/Quillmark.Plugin.dll" \
  || fail "the plugin was not copied"

# Again: nothing to do, no launch, no download. A game the first run left
# running would fail it ("Close Corvane TCG first").
run_setup "$app/Quillmark.exe" "$digest"
expected="$folder_line
[setup] BepInEx 6.0.0-be.791 already in place
[setup] log settings: UnityLogListening off, console off
[setup] interop assemblies already present
[setup] plugin already up to date
[setup] nothing to do — everything is in place
[setup] done"
if [ "$out" = "$expected" ] && [ "$code" -eq 0 ]; then
  echo "ok: a finished folder has nothing to do"
else
  fail "second run: expected (exit 0)"$'\n'"$expected"$'\n'"got (exit $code)"$'\n'"$out"
fi
[ "$(count_lines "$launches")" -eq 2 ] || fail "the second run launched the game"
[ "$(count_lines "$work/requests.log")" -eq 1 ] || fail "the second run downloaded"

# The program itself, without a plugin folder beside it.
mkdir -p "$work/bare"
cp "$program" "$work/bare/Quillmark.exe"
run_setup "$work/bare/Quillmark.exe" "$digest"
line='failed: The plugin files are missing next to the executable (plugin\).'
if [ "$out" = "[setup] $line" ] && [ "$code" -eq 1 ]; then
  echo "ok: the program without a payload"
else
  fail "no payload: expected '[setup] $line' (exit 1), got '$out' (exit $code)"
fi
[ "$(cat "$setup_log" 2>/dev/null)" = "$line" ] || fail "no payload: setup.log holds '$(cat "$setup_log")'"

exit "$failures"
