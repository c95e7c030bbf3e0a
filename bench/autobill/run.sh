#!/usr/bin/env bash
# bench/autobill/run.sh BUILD [REPEATS], or bench/run.sh autobill [REPEATS]: one auto billing cycle of
# 1,000 药师帮 orders run by the 自动开单 page in Chromium against the stand-in server, beside a bare
# fetch loop of the same requests from the same page (target: the cycle within 1.2x); then the
# report workbook of 20,000 rows against @e965/xlsx's own write (target 1.2x). Prints each time and
# the ratios of the medians. Not run by CI.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
status=0
node "$repo/bench/autobill/cycle-bench.mjs" "${2:-5}" || status=1
cd "$repo/interface"
node "$repo/bench/autobill/workbook-bench.mjs" || status=1
exit $status
