#!/usr/bin/env bash
# bench/hostile/run.sh BUILD [CASE...], or bench/run.sh hostile [CASE...]: what a hostile release
# host, a tampered component store and odd arguments cost the host. For each case: how it ended
# (exit code and the last line of the answer), seconds to fail, peak memory (maximum resident set)
# and the bytes it wrote. CASE is an item number (1 to 9); none runs them all (9 takes two
# minutes). Runs brivane-invoke of the build tree BUILD (a local build: BRIVANE_RELEASE_ORIGIN is
# honoured) against the tests' release host double, each run under a file-size cap (1 GiB), an
# address-space cap (2 GiB) and a time limit, so that a host without the bounds does no harm.
# Not run by CI.
set -u
build=$(cd "${1:?usage: bench/hostile/run.sh BUILD [CASE...]}" && pwd)
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
invoke=$build/bin/brivane-invoke
sidecar=$build/bin/brivane-sidecar
double=$repo/tests/download/release_host_double.mjs
key=$repo/config/keys/test.key
work=$(mktemp -d /tmp/brivane-hostile.XXXXXX)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -s "$work/pids" ] && while read -r p; do kill -9 "$p" 2>/dev/null; done <"$work/pids"
  rm -rf "$work"
}
trap cleanup EXIT
export BRIVANE_SIDECAR_IMAGE_DIR=$work/no-sidecars-here BRIVANE_SIDECAR_PID_FILE=$work/pids

mkdir -p "$work/host"
node "$double" "$work/host" >"$work/host.out" &
host_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/host.out" 2>/dev/null && break; sleep 0.1; done
origin="http://127.0.0.1:$(sed -n 's/^PORT //p' "$work/host.out")"
export BRIVANE_RELEASE_ORIGIN=$origin
file_path=/download/brivane/brivane-auto-playwright-sidecar.exe

# A release file of SIZE random bytes at $work/release-SIZE; prints its path.
release_file() {
  local f=$work/release-$1
  [ -f "$f" ] || head -c "$1" /dev/urandom >"$f"
  echo "$f"
}
# routes MANIFEST_JSON FILE_ROUTE_JSON: publishes the manifest (a JSON text) and the file route.
routes() {
  printf '{"routes":{"/download/brivane/sidecar.json":%s,"%s":%s}}' "$1" "$file_path" "$2" >"$work/host/scenario.json.tmp"
  mv "$work/host/scenario.json.tmp" "$work/host/scenario.json"
}
manifest_body() { # SIZE: a valid manifest for a file of SIZE bytes, as a JSON string value
  local m
  m=$(printf '{"schemaVersion":1,"version":"9.0.0","protocolVersion":1,"url":"%s%s","size":%s,"sha256":"%s","signature":"c2lnbmF0dXJl"}' \
    "$origin" "$file_path" "$1" "$(printf 'a%.0s' $(seq 64))")
  node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$m"
}
new_profile() { mktemp -d "$work/profile.XXXX"; }
base_of() { echo "$1/.brivane/components/sidecar"; }
bytes_under() { find "$1" -type f -printf '%s\n' 2>/dev/null | awk '{s+=$1} END {print s+0}'; }

# run NAME SECONDS PROFILE COMMAND ARGS: one capped run; prints a table row.
# Extra figures for the row come from the function `extra` when it is defined.
run() {
  local name=$1 limit=$2 profile=$3; shift 3
  local out code elapsed rss
  out=$( /usr/bin/time -f '%e %M' -o "$work/time" \
    prlimit --fsize=1073741824 --as=2147483648 -- timeout -s KILL "$limit" \
    env HOME="$profile" "$invoke" "$@" 2>"$work/stderr" ); code=$?
  read -r elapsed rss < <(tail -n1 "$work/time" 2>/dev/null) || { elapsed=?; rss=0; }
  [ -s "$work/pids" ] && { while read -r p; do kill -9 "$p" 2>/dev/null; done <"$work/pids"; : >"$work/pids"; }
  [ -z "$out" ] && out=$(cat "$work/stderr")
  local last; last=$(printf '%s\n' "$out" | tail -n1 | cut -c1-150)
  [ "$code" = 137 ] && last="(killed at the ${limit} s limit) $last"
  [ "$code" = 153 ] && last="(killed by the 1 GiB file-size cap) $last"
  local more=""; declare -F extra >/dev/null && more=$(extra "$profile")
  printf '%-34s exit %-4s %7ss %7s MiB  store %12s B  %s  %s\n' "$name" "$code" "$elapsed" "$((rss / 1024))" \
    "$(bytes_under "$(base_of "$profile")")" "$more" "$last"
}
cases=("$@")
selected() { [ ${#cases[@]} -eq 0 ] && return 0; local c; for c in "${cases[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }

printf '%-34s %-9s %8s %11s  %s\n' case exit seconds 'peak mem' 'store bytes, other figures, answer'

# 1. Bodies longer than asked.
if selected 1; then
  f=$(release_file 11000000)
  routes "{\"body\":$(manifest_body 11000000)}" "{\"file\":\"$f\",\"acceptRanges\":null,\"endless\":true}"
  run 1-endless-single-stream 20 "$(new_profile)" download_sidecar_component_update '{"onEvent":"channel"}'
  f=$(release_file 17000000)
  routes "{\"body\":$(manifest_body 17000000)}" "{\"file\":\"$f\",\"endless\":true}"
  run 1-endless-segments 20 "$(new_profile)" download_sidecar_component_update '{"onEvent":"channel"}'
  routes "{\"body\":$(manifest_body 17000000)}" "{\"file\":\"$f\",\"extraBytes\":5242880,\"faultStart\":0}"
  extra() { echo "segment-0.part $(stat -c %s "$(base_of "$1")/downloads/segment-0.part" 2>/dev/null || echo -) B (range 8500000)"; }
  run 1-body-longer-than-range 20 "$(new_profile)" download_sidecar_component_update '{"onEvent":"channel"}'
  unset -f extra
fi

# 2. A manifest that never ends.
if selected 2; then
  routes '{"body":"{\"schemaVersion\":1,\"notes\":\"","endless":true,"endlessFill":"'"$(printf 'n%.0s' $(seq 4096))"'"}' '{"body":""}'
  run 2-endless-manifest 20 "$(new_profile)" check_sidecar_component_update '{}'
fi

# Installs FILE into slot a of PROFILE as version VERSION with its record (size SIZE_OVERRIDE when
# given) and makes it active.
install_active() { # PROFILE FILE VERSION [SIZE_OVERRIDE]
  local base exe sig size
  base=$(base_of "$1"); exe=$base/slots/a/brivane-auto-playwright-sidecar.exe
  mkdir -p "$base/slots/a" "$base/slots/b" "$base/downloads"
  cp "$2" "$exe"; chmod 755 "$exe"
  minisign -S -s "$key" -m "$exe" -x "$work/sig" -t "sidecar $3" </dev/null >/dev/null
  sig=$(base64 -w0 "$work/sig"); size=${4:-$(stat -c %s "$exe")}
  printf '{"schemaVersion":1,"activeSlot":"a","previousSlot":null,"pendingSlot":null,"slots":{"a":{"version":"%s","protocolVersion":1,"size":%s,"sha256":"%s","signature":"%s","installedAt":1700000000},"b":null}}' \
    "$3" "$size" "$(sha256sum "$exe" | cut -c1-64)" "$sig" >"$base/state.json"
}

# 3. The slot file swapped between its verification and its start.
if selected 3; then
  cp "$sidecar" "$work/good"; printf '\nBRIVANE-SIDECAR-VERSION=1.0.0\n' >>"$work/good"
  cp "$sidecar" "$work/evil"; printf '\nBRIVANE-SIDECAR-VERSION=6.6.6\n' >>"$work/evil"
  p=$(new_profile); install_active "$p" "$work/good" 1.0.0
  base=$(base_of "$p"); cp "$base/state.json" "$work/state.good"
  cp "$work/good" "$base/slots/good"; cp "$work/evil" "$base/slots/evil"
  python3 - "$base/slots" "$work/stop" <<'PY' &
import os, sys
d, stop = sys.argv[1], sys.argv[2]
slot = os.path.join(d, 'a', 'brivane-auto-playwright-sidecar.exe')
while not os.path.exists(stop):
    for name in ('evil', 'good'):
        t = os.path.join(d, 'swap.tmp')
        try: os.unlink(t)
        except FileNotFoundError: pass
        os.link(os.path.join(d, name), t)
        os.rename(t, slot)
PY
  swapper=$!
  good=0 evil=0 refused=0 other=0 t0=$(date +%s.%N)
  for _ in $(seq 40); do
    cp "$work/state.good" "$base/state.json"
    out=$(env HOME="$p" BRIVANE_SIDECAR_READY_TIMEOUT_MS=10000 "$invoke" start_managed_sidecar '{"apiBase":"http://127.0.0.1/api/brivane/"}' 2>/dev/null)
    [ -s "$work/pids" ] && { while read -r q; do kill -9 "$q" 2>/dev/null; done <"$work/pids"; : >"$work/pids"; }
    case $out in
      *'"sidecarVersion":"1.0.0"'*) good=$((good + 1)) ;;
      *6.6.6*) evil=$((evil + 1)) ;;
      *校验失败*|*尚未安装*|*文件大小*|*文件信息*) refused=$((refused + 1)) ;;
      *) other=$((other + 1)); echo "   other: $out" ;;
    esac
  done
  touch "$work/stop"; wait "$swapper"
  printf '%-34s 40 starts in %.1f s: verified file ran %d, swapped file ran %d, refused %d, other %d\n' \
    3-swap-between-verify-and-start "$(echo "$(date +%s.%N) - $t0" | bc)" "$good" "$evil" "$refused" "$other"
fi

# 4. Store files that are not regular files.
if selected 4; then
  p=$(new_profile); mkdir -p "$(base_of "$p")"; mkfifo "$(base_of "$p")/state.json"
  run 4-state-fifo 10 "$p" initialize_sidecar_component '{}'
  p=$(new_profile); mkdir -p "$(base_of "$p")"; ln -s /dev/zero "$(base_of "$p")/state.json"
  run 4-state-link-to-dev-zero 20 "$p" initialize_sidecar_component '{}'
  p=$(new_profile); mkdir -p "$(base_of "$p")"; truncate -s 1G "$(base_of "$p")/state.json"
  run 4-state-sparse-1GiB 20 "$p" initialize_sidecar_component '{}'
  p=$(new_profile); install_active "$p" "$(release_file 11000000)" 1.0.0 0
  rm "$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe"; mkfifo "$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe"
  run 4-slot-fifo-record-size-0 10 "$p" initialize_sidecar_component '{}'
  p=$(new_profile); install_active "$p" "$(release_file 11000000)" 1.0.0 0
  ln -sf /dev/zero "$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe"
  run 4-slot-link-to-dev-zero 10 "$p" initialize_sidecar_component '{}'
  f=$(release_file 17000000)
  routes "{\"body\":$(manifest_body 17000000)}" "{\"file\":\"$f\"}"
  p=$(new_profile); mkdir -p "$(base_of "$p")/downloads"; mkfifo "$(base_of "$p")/downloads/download-state.json"
  run 4-resume-record-fifo 10 "$p" download_sidecar_component_update '{"onEvent":"channel"}'
  p=$(new_profile); mkdir -p "$(base_of "$p")/downloads"
  printf '{\n  "version": "9.0.0",\n  "url": "%s%s",\n  "sha256": "%s",\n  "size": 17000000,\n  "etag": "\\"v1\\"",\n  "segments": 2\n}' \
    "$origin" "$file_path" "$(printf 'a%.0s' $(seq 64))" >"$(base_of "$p")/downloads/download-state.json"
  mkfifo "$(base_of "$p")/downloads/segment-0.part"
  run 4-part-file-fifo 10 "$p" download_sidecar_component_update '{"onEvent":"channel"}'
  f=$(release_file 11000000)
  routes "{\"body\":$(manifest_body 11000000)}" "{\"file\":\"$f\",\"acceptRanges\":null}"
  p=$(new_profile); mkdir -p "$(base_of "$p")/slots/a"; mkfifo "$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe.next"
  run 4-staged-file-fifo 10 "$p" download_sidecar_component_update '{"onEvent":"channel"}'
fi

# 5. Links planted in the store that point outside it.
if selected 5; then
  f=$(release_file 11000000)
  routes "{\"body\":$(manifest_body 11000000)}" "{\"file\":\"$f\",\"acceptRanges\":null}"
  p=$(new_profile); mkdir -p "$(base_of "$p")/slots/a"; printf 'outside\n' >"$p/outside"
  ln -s "$p/outside" "$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe.next"
  extra() { echo "outside file $(stat -c %s "$1/outside") B"; }
  run 5-staged-link-outside 20 "$p" download_sidecar_component_update '{"onEvent":"channel"}'
  f=$(release_file 17000000)
  routes "{\"body\":$(manifest_body 17000000)}" "{\"file\":\"$f\"}"
  p=$(new_profile); mkdir -p "$(base_of "$p")/downloads"; printf 'outside\n' >"$p/outside"
  printf '{\n  "version": "9.0.0",\n  "url": "%s%s",\n  "sha256": "%s",\n  "size": 17000000,\n  "etag": "\\"v1\\"",\n  "segments": 2\n}' \
    "$origin" "$file_path" "$(printf 'a%.0s' $(seq 64))" >"$(base_of "$p")/downloads/download-state.json"
  ln -s "$p/outside" "$(base_of "$p")/downloads/segment-0.part"
  run 5-part-file-link-outside 20 "$p" download_sidecar_component_update '{"onEvent":"channel"}'
  p=$(new_profile); install_active "$p" "$(release_file 11000000)" 1.0.0 1; printf 'outside\n' >"$p/outside"
  ln -s "$p/outside" "$(base_of "$p")/state.json.tmp"
  extra() { echo "outside file $(stat -c %s "$1/outside") B, state.json is a $(stat -c %F "$(base_of "$1")/state.json")"; }
  run 5-state-tmp-link-outside 20 "$p" initialize_sidecar_component '{}'
  unset -f extra
fi

# 6. A half-written staged file and the exec bit of an earlier attempt.
if selected 6; then
  f=$(release_file 11000000)
  routes "{\"body\":$(manifest_body 11000000)}" "{\"file\":\"$f\",\"acceptRanges\":null,\"dropAfter\":3000000}"
  p=$(new_profile); mkdir -p "$(base_of "$p")/slots/a"
  printf 'earlier attempt\n' >"$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe.next"
  chmod 755 "$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe.next"
  extra() { echo "staged file mode $(stat -c %a "$(base_of "$1")/slots/a/brivane-auto-playwright-sidecar.exe.next")"; }
  run 6-half-written-staged-file 20 "$p" download_sidecar_component_update '{"onEvent":"channel"}'
  unset -f extra
fi

# 7. A 60,000-deep array under an unknown key of an argument.
if selected 7; then
  deep=$(python3 -c 'print("{\"query\":{\"x\":" + "[" * 60000 + "]" * 60000 + "}}")')
  run 7-60000-deep-argument 20 "$(new_profile)" read_auto_playwright_log_page "$deep"
fi

# 8. A manifest with invalid UTF-8 quoted in the error text.
if selected 8; then
  routes "{\"bodyBase64\":\"$(printf '{"schemaVersion":1,"version":"9.0\xff\xfe"}' | base64 -w0)\"}" '{"body":""}'
  extra() { if iconv -f UTF-8 -t UTF-8 "$work/answer" >/dev/null 2>&1; then echo "answer is valid UTF-8"; else echo "answer is NOT valid UTF-8"; fi; }
  invoke_saved=$invoke
  invoke=$work/invoke-tee
  printf '#!/bin/bash\n"%s" "$@" | tee "%s"\nexit ${PIPESTATUS[0]}\n' "$invoke_saved" "$work/answer" >"$invoke"; chmod +x "$invoke"
  run 8-invalid-utf8-in-manifest 20 "$(new_profile)" check_sidecar_component_update '{}'
  invoke=$invoke_saved
  unset -f extra
fi

# 9. A transfer whose data stops (the total time-out shortened to 120 s).
if selected 9; then
  f=$(release_file 11000000)
  routes "{\"body\":$(manifest_body 11000000)}" "{\"file\":\"$f\",\"acceptRanges\":null,\"stallAfter\":1000000}"
  export BRIVANE_DOWNLOAD_TIMEOUT_MS=120000
  run 9-stalled-body 200 "$(new_profile)" download_sidecar_component_update '{"onEvent":"channel"}'
fi
