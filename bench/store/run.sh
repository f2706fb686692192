#!/usr/bin/env bash
# Builds bench_store if needed, runs it, and prints the median CPU time of each
# benchmark with the ratio of the store's cycle to RapidJSON's parse + write.
#   bench/store/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_store -- "$@"

"$build/bin/bench_store" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
  awk -F, '
    $1 ~ /_median"$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      real[name] = $3; cpu[name] = $4; order[++n] = name; label[name] = $8; gsub(/"/, "", label[name])
    }
    END {
      print "10,000-note document; median of 5 runs, milliseconds"
      printf "%-20s %10s %10s\n", "", "real", "cpu"
      for (i = 1; i <= n; i++)
        printf "%-20s %10.1f %10.1f  %s\n", order[i], real[order[i]], cpu[order[i]], label[order[i]]
      r = "cycle_RapidJSON"
      if (cpu[r] > 0) {
        printf "store cycle / RapidJSON parse+write: %.2f (cpu), %.2f (real); goal at most 3\n",
               cpu["cycle_store"] / cpu[r], real["cycle_store"] / real[r]
        printf "with notes.json written and flushed: %.2f (cpu), %.2f (real)\n",
               cpu["cycle_store_files"] / cpu[r], real["cycle_store_files"] / real[r]
      }
    }'
