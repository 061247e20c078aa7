#!/usr/bin/env bash
# Serves page files with the program (headless) and with nginx on loopback,
# loads both with wrk in the same run (three alternating rounds per file) and
# prints the median requests per second, the median p99 latency and the ratios:
# a small file, js/map.js and the largest timetable sheet.
#   bench/server/serve_vs_nginx.sh [PROGRAM] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="${1:-$root/build/nivo-lm2}"
seconds="${2:-10}"
connections=32
threads=2
source "$root/bench/lib.sh"
bench_require wrk nginx
bench_work_dir

small="$(cd "$root/web" && find js -type f -size -2k -printf '%s js/%P\n' | sort -n | tail -1 | cut -d' ' -f2)"
sheet="$(cd "$root/web" && find data -mindepth 2 -name '*.json' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2)"
files=("$small" js/map.js "$sheet")

NIVO_HEADLESS=1 NIVO_DATA_DIR="$work/data" NIVO_REMOTE_API=http://127.0.0.1:9 \
  "$program" >"$work/origin" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/origin" ] && break; sleep 0.1; done
program_base="$(head -1 "$work/origin")"

nginx_port=$((20000 + RANDOM % 20000))
start_nginx nginx auto "
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root/web;
    add_header cache-control no-cache;
  }"
sleep 0.5
nginx_base="http://127.0.0.1:$nginx_port/"

for file in "${files[@]}"; do
  for url in "$program_base$file" "$nginx_base$file"; do
    curl -fsS -o /dev/null "$url" || { echo "cannot fetch $url"; exit 1; }
  done
done

measure() {  # prints "rps p99_ms"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$1")"
  local rps p99
  rps="$(awk '/^Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(wrk_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  echo "$rps $p99"
}

: >"$work/summary"
for file in "${files[@]}"; do
  echo "== $file ($(stat -c %s "$root/web/$file") bytes), wrk -t$threads -c$connections, ${seconds}s, 3 alternating rounds"
  wrk -t1 -c4 -d1s "$program_base$file" >/dev/null  # warm up
  wrk -t1 -c4 -d1s "$nginx_base$file" >/dev/null
  : >"$work/runs.program" >"$work/runs.nginx"
  for round in 1 2 3; do
    if [ $((round % 2)) -eq 1 ]; then order="program nginx"; else order="nginx program"; fi
    for who in $order; do
      if [ "$who" = program ]; then base="$program_base"; else base="$nginx_base"; fi
      measure "$base$file" >>"$work/runs.$who"
    done
  done
  printf '%-8s %12s %10s   (rounds: requests/s)\n' "" "requests/s" "p99 ms"
  for who in program nginx; do
    printf '%-8s %12s %10s   %s\n' "$who" "$(column_median "$work/runs.$who" 1)" "$(column_median "$work/runs.$who" 2)" \
      "$(awk '{printf "%s ", $1}' "$work/runs.$who")"
  done
  awk -v f="$file" -v a="$(column_median "$work/runs.program" 1)" -v b="$(column_median "$work/runs.nginx" 1)" \
    -v c="$(column_median "$work/runs.program" 2)" -v d="$(column_median "$work/runs.nginx" 2)" 'BEGIN {
    printf "%s: requests/s %.2fx nginx (target >= 1.2), p99 %.2fx nginx (target <= 1.0)\n", f, a / b, c / d }' |
    tee -a "$work/summary"
done
echo
echo "== summary (medians of 3 alternating rounds, nginx in the same run)"
cat "$work/summary"
