#!/usr/bin/env bash
# bench/run.sh erp: reading a 50,000-row settlement spreadsheet, matching 50,000 orders with their
# documents and writing a 100,000-row sales-flow export, each against the bare library or data
# structure work it stands on. Prints one line per case with the median times and their ratio.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/interface"
exec node "$here/bench/erp/erp-bench.mjs" "${@:2}"
