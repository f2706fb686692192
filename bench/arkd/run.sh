#!/usr/bin/env bash
# Builds bench_arkd if needed and prints arkd's figures: requests per second
# for GET and PUT of the 3 MB notes document with 1 and 8 clients, and how
# many open event streams it holds while still answering a GET within a second.
#   bench/arkd/run.sh [BUILD_DIR] [--seconds S] [--streams N1,N2,...]   (BUILD_DIR: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
case "$build" in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
if ! log=$(cmake --build "$build" --target bench_arkd 2>&1); then
  echo "$log" >&2
  exit 1
fi
exec "$build/bin/bench_arkd" "$@"
