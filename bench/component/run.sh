#!/usr/bin/env bash
# bench/run.sh component [SIZE_MIB]: verify_sidecar_file on a generated file of SIZE_MIB (default
# 256) MiB signed by minisign with the test key, against `sha256sum` and `b2sum` of the same file
# in the same run; prints the ratios at the end. The file is kept in $BRIVANE_BENCH_DIR (default
# /tmp/brivane-bench-component) for the next run.
set -euo pipefail
build=$1
size=${2:-256}
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=${BRIVANE_BENCH_DIR:-/tmp/brivane-bench-component}
exec "$build/bin/bench_component" --dir="$dir" --size-mib="$size" --keys="$here/config/keys" \
  --benchmark_counters_tabular=true
