#!/usr/bin/env bash
# Builds bench_http if needed, runs it, and prints the median request rate of
# KTHTTP and of libcurl for each document, with the ratio KTHTTP/libcurl
# (the goal is at least 0.8).
#   bench/http/run.sh [BUILD_DIR] [benchmark options...]   (BUILD_DIR: build)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_build bench_http -- "$@"

"$build/bin/bench_http" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv "${bench_args[@]}" 2>/dev/null |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 ~ /_median"$/ {
      name = $1; gsub(/"/, "", name); sub(/\/real_time_median$/, "", name); sub(/^BM_/, "", name)
      split(name, part, "_")            # document_client, e.g. small_KTHTTP
      rate[part[1], part[2]] = $col["items_per_second"]
      if ($col["label"] != "") { l = $col["label"]; gsub(/"/, "", l); notes = l }
    }
    END {
      printf "keep-alive GETs from a local server; median of 5 runs, requests per second\n"
      printf "%-28s %12s %12s %14s\n", "document", "KTHTTP", "libcurl", "KTHTTP/libcurl"
      n = split("small notesGzip", docs, " ")
      label["small"] = "small JSON note"; label["notesGzip"] = "notes document, gzip"
      for (i = 1; i <= n; i++) {
        d = docs[i]; kt = rate[d, "KTHTTP"]; cu = rate[d, "libcurl"]
        printf "%-28s %12.1f %12.1f %14.2f\n", label[d], kt, cu, (cu > 0 ? kt / cu : 0)
      }
      printf "notes document: %s\n", notes
    }'
