#!/usr/bin/env bash
# Builds bench_pad if needed, runs it (opening and typing, pad and bare editor
# in one run) and prints the figures and the pad's ratios to the bare editor.
#   bench/pad/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_pad art emoji_pack -- "$@"

QT_QPA_PLATFORM=offscreen "$build/bin/bench_pad" --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
    {
      name = $1; gsub(/"/, "", name); sub(/\/.*$/, "", name)
      real[name] = $col["real_time"]
      med[name] = $col["median_us"]; p99[name] = $col["p99_us"]
    }
    END {
      print "a 100 KB note with 300 emoji, lists and misspellings, in a 560 x 500 editor"
      printf "open  pad %8.1f ms   bare %8.1f ms   pad / bare %.2f (goal at most 2)\n",
             real["open_pad"], real["open_bare"], real["open_pad"] / real["open_bare"]
      printf "type  pad median %6.0f us  p99 %6.0f us   bare median %6.0f us  p99 %6.0f us\n",
             med["type_pad"], p99["type_pad"], med["type_bare"], p99["type_bare"]
      printf "      pad / bare: median %.2f, p99 %.2f (goal at p99 at most 1.5)\n",
             med["type_pad"] / med["type_bare"], p99["type_pad"] / p99["type_bare"]
    }'
