#!/usr/bin/env bash
# bench/run.sh invoicing [ROWS], or bench/invoicing/run.sh BUILD [ROWS]: offline invoicing with a
# spreadsheet of ROWS customers (default 20000) in Chromium: @e965/xlsx's own read to formatted rows
# against readOfflineInvoiceExcel on the same bytes, and the offline invoicing page from the file
# chosen to its first table rows (against the stand-in server). Needs the interface's node modules
# and the built stand-in server (scripts/setup, scripts/build). Not run by CI.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
rows=${2:-20000}
work=$(mktemp -d /tmp/brivane-bench-invoicing.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$repo/interface"
npx vite build --config ../bench/invoicing/vite.config.mjs --outDir "$work/reader" >/dev/null
[ -f ../tools/server/dist/src/main.js ] || (cd ../tools/server && npm run build --silent)
BENCH_ROWS=$rows BENCH_READER_DIR=$work/reader node --test --test-reporter=spec ../bench/invoicing/invoicing.bench.mjs
