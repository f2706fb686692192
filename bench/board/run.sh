#!/usr/bin/env bash
# Builds bench_board if needed and runs it: the scroll step with pictures and
# plain, a burst of 20 wheel events, and the zoom at pixel ratios 1 and 2.
# Prints the milliseconds per scroll step and per burst (wall and CPU: the
# machine may be shared) and the zoom's figures.
#   bench/board/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_board emoji_pack -- "$@"

run() {
  QT_QPA_PLATFORM=offscreen "$build/bin/bench_board" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv "$@" "${bench_args[@]}" 2>/dev/null
}

{ run --benchmark_filter=scroll; run --benchmark_filter=wheel; } |
  awk -F, '
    $1 ~ /_median"$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/.*$/, "", name); sub(/^scroll_/, "", name)
      real[name] = $3; cpu[name] = $4; order[++n] = name
    }
    END {
      print "1000 notes, 700 x 500 points, one 24-point step and a full redraw; median of 3 runs"
      for (i = 1; i <= n; i++) printf "%-12s %8.2f ms a step (%.2f ms CPU)\n", order[i], real[order[i]], cpu[order[i]]
      if (real["pictures"] > 0)
        printf "plain / pictures: %.1f times (goals: pictures at most 2 ms a step, at least 5 times faster)\n",
               real["plain"] / real["pictures"]
      if (real["pictures"] > 0 && real["wheel_burst"] > 0)
        printf "burst of 20 wheel events / one step: %.2f wall, %.2f CPU (goal: at most 1.5)\n",
               real["wheel_burst"] / real["pictures"], cpu["wheel_burst"] / cpu["pictures"]
    }'

echo "zoom, 560 x 500 points, 0.24 s at 60 fps, 10 runs alternating to the pad and back"
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=offscreen "$build/bin/bench_board" --benchmark_filter=zoom \
    --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
    awk -F, -v scale=$scale '
      NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; next }
      $1 ~ /zoom/ {
        printf "pixel ratio %s: pictures %.2f ms, a frame %.2f ms (worst %.2f), frames drawn %.1f of %.1f planned (goal: all, each at most 4.2 ms)\n",
               scale, $col["pictures_ms"], $col["frame_ms"], $col["frame_ms_max"], $col["drawn"], $col["planned"]
      }'
done
