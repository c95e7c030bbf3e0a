#!/usr/bin/env bash
# The administration pages in Chromium (/usr/bin/chromium, headless), with the server's replies
# answered in the page so that only the interface is measured:
#  - 5,000 log lines shown in the system log's content viewer, against the same text set into a
#    bare <pre>, from setting the text to the frame after it is painted;
#  - the user administration page with 5,000 users, against 25 users, from mounting it to the
#    frame after its first table rows are painted.
# Prints the medians and the ratios (targets: 1.5x and 2x).
#   bench/run.sh admin [ROUNDS]   (or bench/admin/run.sh BUILD_DIR [ROUNDS])
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/bench.mjs" "${2:-15}"
