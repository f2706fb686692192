# shellcheck shell=bash
# Sourced by bench/*/run.sh: picks the build folder from the command line,
# configures it the first time and builds the benchmark's targets, showing the
# build's output only when it fails (and then stopping the script).
#   bench_build [--optional-folder] TARGET... -- ARGS...
# The first of ARGS is the build folder (default: build in the project), taken
# as given. With --optional-folder it is one only when it is not an option
# (--...), and a relative folder is in the project. Sets `build` to the folder
# and the array `bench_args` to the rest of ARGS.
bench_build() {
  local optional=0 targets=() root log
  if [ "${1-}" = --optional-folder ]; then
    optional=1
    shift
  fi
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    targets+=("$1")
    shift
  done
  shift || true
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ $optional = 1 ]; then
    build=build
    if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
      build=$1
      shift
    fi
    case "$build" in /*) ;; *) build=$root/$build ;; esac
  else
    build=${1:-$root/build}
    shift || true
  fi
  bench_args=("$@")
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
  if ! log=$(cmake --build "$build" --target "${targets[@]}" 2>&1); then
    echo "$log" >&2
    exit 1
  fi
}
