#!/usr/bin/env bash
# bench/run.sh workbench [EVENTS]: EVENTS (default 10000) task events of one task from the stand-in
# sidecar, in Chromium with the host fake: the time the frames take through automationSocket
# alone (a page without the workbench), against the time until the last event's line is on
# screen in the workbench's "运行动态" tab. Prints both, three rounds each, and their ratio.
set -euo pipefail
build=$1
events=${2:-10000}
here=$(cd "$(dirname "$0")/../.." && pwd)
(cd "$here/tools/server" && npm run build --silent)
cd "$here/interface"
BRIVANE_BIN_DIR="$build/bin" BRIVANE_BENCH_EVENTS="$events" exec node --test --test-reporter=spec "$here/bench/workbench/feed.bench.mjs"
