#!/usr/bin/env bash
# Builds bench_sync if needed and prints the time from an edit in one client to
# its text being listed by a second client watching the same arkd on loopback:
# p50, p99 and max over the edits.
#   bench/sync/run.sh [BUILD_DIR] [--edits N] [--notes N]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build --optional-folder bench_sync -- "$@"
exec "$build/bin/bench_sync" "${bench_args[@]}"
