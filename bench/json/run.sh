#!/usr/bin/env bash
# Builds bench_json if needed, runs it, and prints each codec's median parse and
# write throughput with the ratios KTJSON/RapidJSON and KTJSON/QJsonDocument.
#   bench/json/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
# Runs are repeated and interleaved at random, so a busy machine slows all
# three codecs alike rather than whichever happened to run at the time.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_json -- "$@"

"$build/bin/bench_json" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
  awk -F, '
    $1 ~ /_median"$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      split(name, part, "_")            # op_codec, e.g. parse_KTJSON
      rate[part[1], part[2]] = $6 / 1e6
      size = $NF
    }
    END {
      printf "notes document: %.2f MB; median of 9 runs, MB/s of that document\n", size / 1e6
      printf "%-6s %10s %10s %14s %12s %16s\n", "", "KTJSON", "RapidJSON", "QJsonDocument",
             "KT/Rapid", "KT/QJsonDocument"
      n = split("parse write", ops, " ")
      for (i = 1; i <= n; i++) {
        op = ops[i]; kt = rate[op, "KTJSON"]; rj = rate[op, "RapidJSON"]; qt = rate[op, "QJsonDocument"]
        printf "%-6s %10.0f %10.0f %14.0f %12.2f %16.2f\n", op, kt, rj, qt,
               (rj > 0 ? kt / rj : 0), (qt > 0 ? kt / qt : 0)
      }
    }'
