#!/usr/bin/env bash
# bench/platforms/run.sh BUILD [REPEATS], or bench/run.sh platforms [REPEATS]: 1,000 group-buy
# sign-ups (20 themes × 50 products) run by the 一键拼团 page in Chromium against the stand-in server
# with a 100 ms `slow` rule on every sign-up, beside a bare loop of the same 1,000 requests sent 30
# at a time from the same page. Prints each time and the ratio of the medians. Not run by CI.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
exec node "$repo/bench/platforms/group_buy_bench.mjs" "${2:-3}"
