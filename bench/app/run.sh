#!/usr/bin/env bash
# Builds what bench_app needs and runs it once on a private Xvfb: start-up of
# kestrel-notes (cold where the page cache can be dropped, warm) and its
# resident memory at 1,000 and 10,000 notes against a bare Qt window, and
# typing into a 100 KB note, key press to the window's next damage.
#   bench/app/run.sh [BUILD_DIR] [--runs N] [--presses N]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build --optional-folder kestrel-notes arkd bench_app_floor bench_app_xprobe bench_app_notesdoc art emoji_pack -- "$@"
exec python3 "$(dirname "$0")/bench_app.py" "$build" "${bench_args[@]}"
