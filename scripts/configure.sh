# Sourced by run.sh and test.sh: both configure the one build tree with the
# same options, so whatever one of them compiled the other reuses.
#   warnings are errors, and the standard library checks its preconditions.
qm_configure() {
  local build="$1"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQM_WERROR=ON -DQM_STL_ASSERTIONS=ON >/dev/null
}
