#!/usr/bin/env bash
# Process start to first paint, and idle resident memory (all processes: the program and its web
# and network processes), of the client and of a minimal WebKitGTK program showing the same page,
# alternating in one Xvfb. Prints the medians and the ratios client / minimal.
#   bench/run.sh shell [ROUNDS]   (or bench/shell/run.sh BUILD_DIR [ROUNDS])
set -euo pipefail
bin=$1/bin
rounds=${2:-7}
page=$(cd "$(dirname "$0")" && pwd)/page
if [ -z "${BENCH_IN_XVFB:-}" ]; then
  BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

descendants() { local p; for p in $(ps -o pid= --ppid "$1"); do echo "$p"; descendants "$p"; done; }
tree_rss_kb() {
  local total=0 p kb
  for p in "$1" $(descendants "$1"); do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

measure() { # kind -> "paint_ms rss_kb"
  local kind=$1 work out t0 pid
  work=$(mktemp -d)
  mkdir -p "$work/home/.brivane/auto_playwright/logs" "$work/run"
  chmod 700 "$work/run"
  out=$work/home/.brivane/auto_playwright/logs/first-paint.log
  t0=$(date +%s%N)
  if [ "$kind" = client ]; then
    HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
      "$bin/brivane-bench-client" 2>/dev/null &
  else
    HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache BENCH_OUT=$out \
      "$bin/bench-minimal-webkit" "$page" 2>/dev/null &
  fi
  pid=$!
  for _ in $(seq 1 3000); do [ -s "$out" ] && break; sleep 0.01; done
  local painted
  painted=$(cat "$out" 2>/dev/null || echo 0)
  sleep 3  # idle
  local rss
  rss=$(tree_rss_kb "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
  awk -v p="$painted" -v t="$t0" -v r="$rss" 'BEGIN { printf "%.1f %d\n", p - t / 1e6, r }'
}

declare -a client_paint client_rss minimal_paint minimal_rss
for i in $(seq 1 "$rounds"); do
  read -r p r < <(measure client); client_paint+=("$p"); client_rss+=("$r")
  read -r p r < <(measure minimal); minimal_paint+=("$p"); minimal_rss+=("$r")
  echo "round $i: client ${client_paint[-1]} ms ${client_rss[-1]} kB; minimal ${minimal_paint[-1]} ms ${minimal_rss[-1]} kB"
done
cp=$(printf '%s\n' "${client_paint[@]}" | median)
mp=$(printf '%s\n' "${minimal_paint[@]}" | median)
cr=$(printf '%s\n' "${client_rss[@]}" | median)
mr=$(printf '%s\n' "${minimal_rss[@]}" | median)
awk -v cp="$cp" -v mp="$mp" -v cr="$cr" -v mr="$mr" 'BEGIN {
  printf "start to first paint (median): client %.1f ms, minimal %.1f ms, ratio %.2f\n", cp, mp, cp / mp
  printf "idle resident memory, all processes (median): client %.1f MiB, minimal %.1f MiB, ratio %.2f\n", cr / 1024, mr / 1024, cr / mr
}'
