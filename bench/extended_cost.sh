#!/usr/bin/env bash
# What SoftExtended costs against the x87: each pass and each whole resize of stretchf_bench, timed
# in the x87 build and in the SoftExtended build (x86-64 only), with the ratio.
# Usage: bench/extended_cost.sh [BUILD]   (a build configured with -DTOMAREL_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build/release}
filter='BM_Pass/.*/dispatched|BM_Preview_6000x4000_to_256x256$|BM_Enlarge_.*_to_.*'
run() {
    "$1" --benchmark_filter="$filter" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null | awk -F, '$1 ~ /_median"$/ {
            gsub(/"/, "", $1); sub(/_median$/, "", $1)
            scale = $5 == "ns" ? 1e-6 : $5 == "us" ? 1e-3 : $5 == "s" ? 1e3 : 1
            print $1, $3 * scale }'
}
# One after the other, never side by side: the two must not share the processor.
x87=$(run "$build/bench/stretchf_bench" | sort)
soft=$(run "$build/bench/stretchf_soft_bench" | sort)
join <(echo "$x87") <(echo "$soft") |
    awk 'BEGIN { printf "%-55s %10s %10s %7s\n", "benchmark (median, ms)", "x87", "soft", "ratio" }
         { printf "%-55s %10.3f %10.3f %7.2f\n", $1, $2, $3, $3 / $2 }'
