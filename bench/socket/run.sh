#!/usr/bin/env bash
# bench/run.sh socket [LINES] [ROUNDS]: in the real client (the optimised build's program under
# Xvfb, driven as the end-to-end client stage drives it), the longest of the page's calls (made one
# after another) while LINES (default 100,000) hand-overs of later starts, or as many seam
# requests, arrive from 8 threads on the single-instance socket; the time from the close button to
# the program's end amid nothing and amid either (ROUNDS rounds, default 3); and the time a later
# start takes when the running instance takes its connection and never answers, or when 300
# connections that send nothing are held on the running client's socket (a start still running
# after 90 s is ended). Needs the stand-in server built (scripts/build).
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/interface"
BRIVANE_BIN_DIR="$build/bin" BENCH_LINES="${2:-100000}" BENCH_ROUNDS="${3:-3}" \
  exec node --test --test-reporter=spec "$here/bench/socket/socket-bench.mjs"
