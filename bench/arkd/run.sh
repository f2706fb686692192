#!/usr/bin/env bash
# Builds bench_arkd if needed and prints arkd's figures: requests per second
# for GET and PUT of the 3 MB notes document with 1 and 8 clients, and how
# many open event streams it holds while still answering a GET within a second.
#   bench/arkd/run.sh [BUILD_DIR] [--seconds S] [--streams N1,N2,...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build --optional-folder bench_arkd -- "$@"
exec "$build/bin/bench_arkd" "${bench_args[@]}"
