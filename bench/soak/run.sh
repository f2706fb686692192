#!/usr/bin/env bash
# Builds bench_soak if needed and runs the long sync soak: by default up to
# 1,000 rounds of 4 clients within 30 minutes, seeds from 1000 on.
#   bench/soak/run.sh [BUILD_DIR] [--rounds=N] [--clients=N] [--seconds=N] [--seed=N]
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build --optional-folder bench_soak -- "$@"

"$build/bin/bench_soak" "${bench_args[@]}" 2>&1 | grep -E '^(soak|rounds|failing)|FAILED|PASSED'
