#!/usr/bin/env bash
# bench/run.sh sheets [ROUNDS]: in the real client (the optimised build's program under Xvfb,
# driven as the end-to-end client stage drives it), on 线下发票:
#   1. a sheet of 50,000 rows is picked, and while it is read the side menu is clicked: the time
#      from the click to the next page shown, and the longest stall of the page's main thread
#      during the reading (ROUNDS rounds, default 5; medians and worst);
#   2. the largest sheets the reader accepts, each on a page that reads it (2,000,000 numbers under
#      number formats of each kind, .xlsx and .xls, amounts ending in a half cent and numerals in
#      Chinese among them; the 64,000,000 characters formats may show;
#      2,000,000 shared strings; 600,000 distinct texts near the 64 MiB unpacked bound; rows reaching
#      the last column; a CSV text of 2,000,000 cells; 200,000 rows × 10 numbers read and worked on by
#      流向, 销售对账, 线下开票（旧版） and 线下发票; the longest texts the bounds accept in the columns
#      线下发票, 销售对账 and 流向 keep, and 线下发票's names and codes in upper-case Chinese numerals
#      after a literal; the most distinct number formats the bounds accept, 350,000 over 1,200,000
#      cells taking them in turn): the web process's peak memory (VmHWM), the reading's
#      time (up to the page's message of its work done) and the load average, each in a new client.
#   3. files of a few bytes that the library would expand, constructs it would build in full, and
#      formats the pages do not read (the hostile files of the reader's tests: .xlsx, .xls, ODS, flat
#      ODS, SYLK named .xlsx on 线下发票, sheets under part names the library's look-ups take for their
#      own, a formula holding a token cut short; SYLK and CSV texts on 流向): each one's outcome (read or
#      refused) and the web process's peak memory (VmHWM, started anew before each file) while it is
#      read; a new client after a file that ended the web process.
#   4. the reader's CPU time (a process for each reading, the window's build of the reader in a
#      Node worker) for 1,000,000 cells under a format of each family (General, `#,##0.00`, a date
#      and time, `[DBNum2]0.00`, `0.00%`), on 线下发票 and 销售对账, against the spreadsheet
#      library's own reading of the whole file (every cell's text made as it parses): medians of
#      ROUNDS interleaved rounds and their ratios; and for 960,000 cells under 4,000 and under 6,000
#      distinct formats taken in turn, on 线下发票 (6,000 within the time of 4,000: each format read
#      once); BENCH_BEFORE=COMMIT reads with the reader of that commit too, in the same rounds (before
#      and after in one run).
# BENCH_ONLY=click, BENCH_ONLY=memory, BENCH_ONLY=hostile or BENCH_ONLY=speed runs one of the four; BENCH_CASES=REGEX
# only the largest sheets whose "NAME on PAGE" it matches. Needs the stand-in server built
# (scripts/build). Not run by CI.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/interface"
BRIVANE_BIN_DIR="$build/bin" BENCH_ROUNDS="${2:-5}" exec node --test --test-reporter=spec "$here/bench/sheets/sheets-bench.mjs"
