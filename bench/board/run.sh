#!/usr/bin/env bash
# Builds bench_board if needed, runs it (pictures and plain drawing in one run)
# and prints the milliseconds per scroll step of each and their ratio.
#   bench/board/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_board emoji_pack -- "$@"

QT_QPA_PLATFORM=offscreen "$build/bin/bench_board" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
  awk -F, '
    $1 ~ /_median"$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/.*$/, "", name); sub(/^scroll_/, "", name)
      real[name] = $3; order[++n] = name
    }
    END {
      print "1000 notes, 700 x 500 points, one 24-point step and a full redraw; median of 3 runs"
      for (i = 1; i <= n; i++) printf "%-10s %8.2f ms a step\n", order[i], real[order[i]]
      if (real["pictures"] > 0)
        printf "plain / pictures: %.1f times (goals: pictures at most 2 ms a step, at least 5 times faster)\n",
               real["plain"] / real["pictures"]
    }'
