# Sourced by the tests that run the real Quillmark.exe under Wine: the program
# keeps its files (setup.log, the private cache with the BepInEx download and
# staged installers) in the user's data folder of the Wine prefix, which the
# other tests share. keep_data_folder notes what that folder holds;
# restore_data_folder (from the test's exit trap) removes whatever the test's
# runs added to it, so the next test finds the profile as it was.
qm_data_folder="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Local/Quillmark"
qm_data_before=""

keep_data_folder() {
  qm_data_before="$(mktemp -t qm-data-before-XXXXXX)"
  { [ -e "$qm_data_folder" ] && find "$qm_data_folder"; } 2>/dev/null | LC_ALL=C sort >"$qm_data_before" || true
}

restore_data_folder() {
  [ -n "$qm_data_before" ] || return 0
  # Deepest first, so that a folder the test made is empty when its turn comes.
  { [ -e "$qm_data_folder" ] && find "$qm_data_folder"; } 2>/dev/null | LC_ALL=C sort |
    LC_ALL=C comm -13 "$qm_data_before" - | LC_ALL=C sort -r |
    while IFS= read -r added; do
      if [ -d "$added" ] && [ ! -L "$added" ]; then rmdir "$added" 2>/dev/null || true; else rm -f "$added"; fi
    done
  rm -f "$qm_data_before"
  qm_data_before=""
}
