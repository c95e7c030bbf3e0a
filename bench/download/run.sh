#!/usr/bin/env bash
# bench/run.sh download: a 256 MiB file from nginx on loopback, once unthrottled and once with
# nginx's per-connection `limit_rate 20m`, fetched by the host's download (ranged segments), by
# curl (one stream) and by aria2c -x4, in the same run. Prints the seconds of each and the host's
# peak resident memory. Files are written under BRIVANE_BENCH_DIR (default a new dir in /tmp).
set -euo pipefail
build=$1
size=$((256 * 1024 * 1024))
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
work=${BRIVANE_BENCH_DIR:-$(mktemp -d /tmp/brivane-bench-download-XXXXXX)}
mkdir -p "$work"
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/download/brivane" "$work/nginx/logs" "$work/nginx/tmp"
path=/download/brivane/brivane-auto-playwright-sidecar.exe
head -c "$size" /dev/urandom >"$work/www$path"
want=$(sha256sum "$work/www$path" | cut -d' ' -f1)

start_nginx() { # plain-port throttled-port
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$1; root $work/www; }
  server { listen 127.0.0.1:$2; root $work/www; limit_rate 20m; }
}
CONF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null -I "http://127.0.0.1:$1$path" && curl -sf -o /dev/null -I "http://127.0.0.1:$2$path" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
for _ in 1 2 3 4 5; do
  plain=$(shuf -i 20000-60000 -n 1)
  throttled=$((plain + 1))
  start_nginx "$plain" "$throttled" && break
  nginx_pid=
done
[ -n "$nginx_pid" ] || { echo "nginx did not start" >&2; exit 1; }

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
check() { # file label
  [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$want" ] || { echo "$2: wrong bytes" >&2; exit 1; }
  rm -f "$1"
}

printf '%-12s %9s %9s %9s %15s %9s\n' mode host_s curl_s aria2c_s host_peak_MiB segments
for mode in unthrottled throttled; do
  port=$plain
  [ "$mode" = throttled ] && port=$throttled
  url="http://127.0.0.1:$port$path"
  rm -rf "$work/host" && mkdir -p "$work/host"
  read -r host_s host_kib host_segments < <("$build/bin/bench_download" "$url" "$size" "$work/host")
  check "$work/host/staged" host
  rm -rf "$work/host"

  t0=$(now)
  curl -s -o "$work/curl.out" "$url"
  curl_s=$(since "$t0")
  check "$work/curl.out" curl

  t0=$(now)
  aria2c -q -x4 -s4 --file-allocation=none --allow-overwrite=true -d "$work" -o aria2c.out "$url"
  aria2c_s=$(since "$t0")
  check "$work/aria2c.out" aria2c

  printf '%-12s %9.2f %9.2f %9.2f %15s %9s\n' "$mode" "$host_s" "$curl_s" "$aria2c_s" \
    "$(awk -v k="$host_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$host_segments"
done
