#!/usr/bin/env bash
# The release folder: `cmake --install` of the Windows build into a scratch
# folder gives Quillmark.exe, WebView2Loader.dll and plugin/ (the build's
# plugin files) and nothing else; the program there is a desktop (GUI
# subsystem) program carrying its manifest and version, and it starts under
# Wine from that folder: `--check-update` with updates off prints its line.
#
#   release_folder_test.sh <cmake> <build folder> <WebView2Loader.dll> <plugin folder> <version>
set -euo pipefail
cmake="$1"
build="$2"
loader="$3"
plugin="$4"
version="$5"
work="$(mktemp -d -t qm-release-XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$work/Quillmark" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; exit 1; }
app="$work/Quillmark"

entries="$(cd "$app" && ls -A | tr '\n' ' ')"
[ "$entries" = "Quillmark.exe WebView2Loader.dll plugin " ] \
  || fail "the folder holds '$entries'"
cmp -s "$loader" "$app/WebView2Loader.dll" || fail "WebView2Loader.dll is not the SDK's"
diff -r "$plugin" "$app/plugin" >/dev/null || fail "plugin/ is not the plugin folder's copy"

# PE optional header: Subsystem 2 is the Windows GUI, 3 the console.
subsystem="$(python3 - "$app/Quillmark.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3c)[0]
print(struct.unpack_from('<H', data, pe + 24 + 68)[0])
PY
)"
[ "$subsystem" = 2 ] || fail "Quillmark.exe is not a GUI-subsystem program (subsystem $subsystem)"
for text in 'level="asInvoker"' 'PerMonitorV2' 'Microsoft.Windows.Common-Controls'; do
  grep -qF "$text" "$app/Quillmark.exe" || fail "the manifest lacks $text"
done
python3 - "$app/Quillmark.exe" "$version" <<'PY' || fail "no version resource with version $version"
import sys
data = open(sys.argv[1], 'rb').read()
texts = ['ProductVersion', 'FileVersion', sys.argv[2], 'Quillmark.exe']
sys.exit(0 if all(t.encode('utf-16-le') in data for t in texts) else 1)
PY

code=0
out="$(cd "$work" && QUILLMARK_UPDATE=off wine "$app/Quillmark.exe" --check-update 2>/dev/null)" || code=$?
[ "$out" = "update: off" ] && [ "$code" -eq 0 ] \
  || fail "the installed program printed '$out' (exit $code), not 'update: off' (exit 0)"

[ "$failures" -eq 0 ] && echo "ok: the release folder"
exit $((failures > 0))
