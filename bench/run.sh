#!/usr/bin/env bash
# bench/run.sh AREA [ARGS...]: builds the area's benchmark (target bench_AREA) in an optimised
# build tree and runs bench/AREA/run.sh with that tree and the arguments. Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
area=${1:?usage: bench/run.sh AREA [ARGS...]}
shift
[ -x "$here/bench/$area/run.sh" ] || { echo "no benchmark area: $area" >&2; exit 2; }
build=${BRIVANE_BENCH_BUILD:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DBRIVANE_LOCAL=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target "bench_$area"
exec "$here/bench/$area/run.sh" "$build" "$@"
