#!/usr/bin/env bash
# The companions of several trees measured side by side: one
# bench/measure_program.sh run per tree, all started at once, each on its own
# Xvfb desktop with its own fake game and copy of the fixtures, each sample
# taken by all of them in the same window (so that the machine's other load
# falls on every tree alike), then the figures of each tree in one table.
#
#   bench/measure_trees.sh [-s seconds] TREE...
#
# TREE is a build folder holding src/app/Quillmark, or a revision of this
# repository (a commit, a tag, a branch): its source is taken with
# `git archive` into ${QM_MEASURE_CACHE:-build-trees}/<commit> (in this
# repository, beside its build folder, where a compile cache set up for the
# repository's folder finds its objects) and its program built there the
# first time. The fixture generator and the fake game
# are this repository's, from ${QM_MEASURE_BUILD:-build} (every tree gets the
# same fixtures); the script is this one, so every tree is measured the same
# way.
#
# Samples: QM_MEASURE_STATES as measure_program.sh reads it, by default the
# four figures the table gives: viewer-live, big-real, huge-real (and the web
# process memory at the end of huge-real). `seconds` is each sample's length
# (60 unless given). Each run's whole output is kept in
# ${QM_MEASURE_OUT:-a new folder under /tmp}/<n>-<tree>.log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
seconds=60
if [ "${1:-}" = "-s" ]; then
  seconds="$2"
  shift 2
fi
[ $# -gt 0 ] || { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build="${QM_MEASURE_BUILD:-$repo/build}"
cache="${QM_MEASURE_CACHE:-$repo/build-trees}"
out="${QM_MEASURE_OUT:-$(mktemp -d /tmp/qm-measure-XXXXXX)}"
export QM_MEASURE_STATES="${QM_MEASURE_STATES:-viewer-live big-real huge-real}"
fixture="$build/tests/fixtures/qm_make_fixture"
game="$build/tests/fakes/qm_fake_game"
for tool in "$fixture" "$game"; do
  [ -x "$tool" ] || { echo "missing $tool: cmake --build $build --target qm_make_fixture qm_fake_game" >&2; exit 1; }
done
mkdir -p "$out"

# program_of TREE: the Quillmark program of a build folder or of a revision
# (built the first time).
program_of() {
  local tree=$1
  if [ -d "$tree" ]; then
    [ -x "$tree/src/app/Quillmark" ] || { echo "no src/app/Quillmark in $tree" >&2; return 1; }
    echo "$(cd "$tree" && pwd)/src/app/Quillmark"
    return 0
  fi
  local commit dir
  commit=$(git -C "$repo" rev-parse --verify --quiet "$tree^{commit}") || { echo "$tree is neither a folder nor a revision" >&2; return 1; }
  dir="$cache/$commit"
  if [ ! -f "$dir/.built" ]; then
    echo "building $tree ($commit) in $dir" >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    git -C "$repo" archive "$commit" | tar -x -C "$dir"
    # The page font comes from the npm packages, which no revision carries:
    # every tree gets this repository's, so that all draw the same pages.
    [ ! -d "$repo/node_modules" ] || ln -s "$repo/node_modules" "$dir/node_modules"
    (
      cd "$dir"
      # shellcheck source=/dev/null
      source scripts/configure.sh
      qm_configure build
      cmake --build build --target Quillmark >build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }
    )
    touch "$dir/.built"
  fi
  echo "$dir/build/src/app/Quillmark"
}

names=()
programs=()
for tree in "$@"; do
  programs+=("$(program_of "$tree")")
  names+=("$(basename "$tree")")
done

sync="$out/sync"
rm -rf "$sync"
mkdir -p "$sync"
echo "measuring ${#programs[@]} trees, $seconds s samples ($QM_MEASURE_STATES); logs in $out"
runs=()
for n in "${!programs[@]}"; do
  QM_MEASURE_SYNC="$sync" QM_MEASURE_PEERS="${#programs[@]}" QM_MEASURE_NAME="$n" \
    "$here/measure_program.sh" "${programs[$n]}" "$fixture" "$game" "$seconds" \
    >"$out/$n-${names[$n]}.log" 2>&1 &
  runs+=($!)
done
status=0
for pid in "${runs[@]}"; do wait "$pid" || status=1; done

# The figures of one run's log: the whole program's share of one core in each
# sample, the load at its start, and the web processes' memory at the end of
# huge-real and its mean over that sample.
figures() {
  awk '
    /^[a-z-]+ \([0-9.]+ s, load / { label = $1; sub(/^.*load /, ""); sub(/\)$/, ""); load[label] = $0; next }
    /^  whole program: cpu/ { cpu[label] = $4 }
    label == "huge-real" && /^  WebKitWebProc/ { for (i = 1; i <= NF; i++) if ($i == "pss") web += $(i + 1) }
    label == "huge-real" && /^  web process pss over the sample/ { mean = $8 }
    /^FAIL/ { failed = $0 }
    END {
      printf "%s|%s|%s|%s|%s|%s|%s|%s|%s\n", cpu["viewer-live"], cpu["big-real"], cpu["huge-real"], web,
        load["viewer-live"], load["big-real"], load["huge-real"], failed, mean
    }' "$1"
}

echo
printf '%-44s' "whole program, share of one core"
for name in "${names[@]}"; do printf ' %16s' "$name"; done
echo
rows=("viewer on screen over a live match|< 2 %|1" "1 MB + 10,000 pictures, a real change|< 5 %|2"
  "7.5 MB, a real change|< 10 %|3" "web process memory at 7.5 MB (MB)|< 75 MB|4"
  "  the same, mean over the sample (MB)|< 75 MB|9")
declare -a lines
for n in "${!names[@]}"; do lines[$n]=$(figures "$out/$n-${names[$n]}.log"); done
for row in "${rows[@]}"; do
  IFS='|' read -r what goal field <<<"$row"
  printf '%-34s %9s' "$what" "($goal)"
  for n in "${!names[@]}"; do
    value=$(cut -d'|' -f"$field" <<<"${lines[$n]}")
    if [ -z "$value" ]; then value="-"; elif [ "$field" -lt 4 ]; then value="$value %"; fi
    printf ' %16s' "$value"
  done
  echo
done
echo "load at the samples' start -> end (viewer-live; big-real; huge-real):"
for n in "${!names[@]}"; do
  printf '  %-16s %s; %s; %s\n' "${names[$n]}" "$(cut -d'|' -f5 <<<"${lines[$n]}")" \
    "$(cut -d'|' -f6 <<<"${lines[$n]}")" "$(cut -d'|' -f7 <<<"${lines[$n]}")"
  failed=$(cut -d'|' -f8 <<<"${lines[$n]}")
  [ -z "$failed" ] || echo "    ${names[$n]}: $failed"
done
exit "$status"
