#!/usr/bin/env bash
# Builds bench_window if needed and runs it once: search key press to the
# repainted board (one-word and two-word queries, 200 presses each) at 10,000
# notes against a QSortFilterProxyModel list, and opening a card at 1,000 notes.
#   bench/window/run.sh [BUILD_DIR]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_window -- "$@"
QT_QPA_PLATFORM=offscreen "$build/bin/bench_window" 2>/dev/null
