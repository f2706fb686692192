#!/usr/bin/env bash
# Builds bench_pad if needed, runs it (opening and typing, pad and bare editor
# taken in turns in one run) and prints the figures and the pad's ratios to
# the bare editor.
#   bench/pad/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_pad art emoji_pack -- "$@"

QT_QPA_PLATFORM=offscreen "$build/bin/bench_pad" --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
    {
      name = $1; gsub(/"/, "", name); sub(/\/.*$/, "", name)
      for (h in col) if (h ~ /_(ms|us)$/ && $col[h] != "") v[name "." h] = $col[h]
    }
    END {
      print "a 100 KB note with 300 emoji, lists and misspellings, in a 560 x 500 editor"
      printf "open  pad %8.1f ms   bare %8.1f ms   pad / bare %.2f (goal at most 2; medians)\n",
             v["open.pad_ms"], v["open.bare_ms"], v["open.pad_ms"] / v["open.bare_ms"]
      printf "  cpu pad %8.1f ms   bare %8.1f ms   pad / bare %.2f (processor time of the thread)\n",
             v["open.pad_cpu_ms"], v["open.bare_cpu_ms"], v["open.pad_cpu_ms"] / v["open.bare_cpu_ms"]
      printf "type  pad median %6.0f us  p99 %6.0f us   bare median %6.0f us  p99 %6.0f us\n",
             v["type.pad_median_us"], v["type.pad_p99_us"], v["type.bare_median_us"], v["type.bare_p99_us"]
      printf "      pad / bare: median %.2f, p99 %.2f (goal at p99 at most 1.5)\n",
             v["type.pad_median_us"] / v["type.bare_median_us"], v["type.pad_p99_us"] / v["type.bare_p99_us"]
      printf "  cpu pad median %6.0f us  p99 %6.0f us   bare median %6.0f us  p99 %6.0f us\n",
             v["type.pad_cpu_median_us"], v["type.pad_cpu_p99_us"], v["type.bare_cpu_median_us"], v["type.bare_cpu_p99_us"]
      printf "      pad / bare: median %.2f, p99 %.2f (processor time of the thread)\n",
             v["type.pad_cpu_median_us"] / v["type.bare_cpu_median_us"], v["type.pad_cpu_p99_us"] / v["type.bare_cpu_p99_us"]
    }'
