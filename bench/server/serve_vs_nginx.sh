#!/usr/bin/env bash
# Serves the largest page file with the program (headless) and with nginx on
# loopback, loads both with wrk in the same run and prints requests per second,
# p99 latency and the ratios.
#   bench/server/serve_vs_nginx.sh [PROGRAM] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="${1:-$root/build/nivo-lm2}"
seconds="${2:-10}"
connections=32
threads=2
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)"; exit 1; }
done

# The largest file of the bundle, as the program would serve it.
largest="$(cd "$root/web" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2)"
echo "file: $largest ($(stat -c %s "$root/web/$largest") bytes)"

NIVO_HEADLESS=1 NIVO_DATA_DIR="$work/data" NIVO_REMOTE_API=http://127.0.0.1:9 \
  "$program" >"$work/origin" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/origin" ] && break; sleep 0.1; done
program_url="$(head -1 "$work/origin")$largest"

nginx_port=$((20000 + RANDOM % 20000))
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root/web;
    add_header cache-control no-cache;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" &
pids+=($!)
sleep 0.5
nginx_url="http://127.0.0.1:$nginx_port/$largest"

for url in "$program_url" "$nginx_url"; do
  curl -fsS -o /dev/null "$url" || { echo "cannot fetch $url"; exit 1; }
done

measure() {  # prints "rps p99_ms"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$1")"
  local rps p99
  rps="$(awk '/^Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  case "$p99" in
    *us) p99="$(awk -v v="${p99%us}" 'BEGIN {print v / 1000}')" ;;
    *ms) p99="${p99%ms}" ;;
    *s) p99="$(awk -v v="${p99%s}" 'BEGIN {print v * 1000}')" ;;
  esac
  echo "$rps $p99"
}

wrk -t1 -c4 -d1s "$program_url" >/dev/null  # warm up
wrk -t1 -c4 -d1s "$nginx_url" >/dev/null
read -r program_rps program_p99 < <(measure "$program_url")
read -r nginx_rps nginx_p99 < <(measure "$nginx_url")

printf '%-8s %12s %10s\n' "" "requests/s" "p99 ms"
printf '%-8s %12s %10s\n' program "$program_rps" "$program_p99"
printf '%-8s %12s %10s\n' nginx "$nginx_rps" "$nginx_p99"
awk -v a="$program_rps" -v b="$nginx_rps" -v c="$program_p99" -v d="$nginx_p99" 'BEGIN {
  printf "ratio: requests/s %.2fx nginx (target >= 1.0), p99 %.2fx nginx (target <= 1.5)\n", a / b, c / d }'
