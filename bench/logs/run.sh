#!/usr/bin/env bash
# bench/run.sh logs [SIZE_MIB]: the log pager on a generated log of SIZE_MIB (default 1024) MiB:
# the newest page, a page deep in the file by cursor, and a filter that matches nothing (a full
# scan), against `tail -c 65536` and `grep -c` on the same file in the same run.
# The file is kept in $BRIVANE_BENCH_DIR (default /tmp/brivane-bench-logs) for the next run.
set -euo pipefail
build=$1
size=${2:-1024}
dir=${BRIVANE_BENCH_DIR:-/tmp/brivane-bench-logs}
exec "$build/bin/bench_logs" --dir="$dir" --size-mib="$size" --benchmark_counters_tabular=true
