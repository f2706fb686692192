#!/usr/bin/env bash
# Builds bench_sync if needed and prints the time from an edit in one client to
# its text being listed by a second client watching the same arkd on loopback:
# p50, p99 and max over the edits.
#   bench/sync/run.sh [BUILD_DIR] [--edits N] [--notes N]   (BUILD_DIR: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
case "$build" in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
if ! log=$(cmake --build "$build" --target bench_sync 2>&1); then
  echo "$log" >&2
  exit 1
fi
exec "$build/bin/bench_sync" "$@"
