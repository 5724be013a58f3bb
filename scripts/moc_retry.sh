# Sourced by scripts/run and scripts/test, not run on its own.

# build_with_moc_retry DIR [ARGS...]: cmake --build DIR ARGS... Qt's moc step of an existing
# build folder misses classes in newly added files; when a build fails, run moc afresh once
# (its *_autogen folders removed) before giving up.
build_with_moc_retry() {
  local dir=$1; shift
  cmake --build "$dir" "$@" || {
    find "$dir" -name '*_autogen' -type d -prune -exec rm -rf {} +
    cmake --build "$dir" "$@"
  }
}
