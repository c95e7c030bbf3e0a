#!/usr/bin/env bash
# bench/run.sh bridge [ROUNDS]: in the real client (the optimised build's program under Xvfb,
# driven as the end-to-end client stage drives it), the page reads a picked file of 1, 20 and
# 64 MiB through the host (plugin:fs|read_file) and fetches the same bytes from the stand-in server
# on loopback; ROUNDS (default 7) of each, alternating. Prints the medians and the ratio
# host / fetch per size (target: within 2x); then the time of 50,000 small calls. Needs the
# stand-in server built (scripts/build).
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/interface"
BRIVANE_BIN_DIR="$build/bin" BENCH_ROUNDS="${2:-7}" exec node --test --test-reporter=spec "$here/bench/bridge/bridge-bench.mjs"
