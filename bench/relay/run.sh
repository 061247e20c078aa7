#!/usr/bin/env bash
# The relay and the chat bridge of the program (headless) against nginx on
# loopback, both in front of the same upstream, measured in the same run:
#   1. small API calls: requests/s (wrk, 32 connections) and the latency each
#      proxy adds to a direct call (one connection, p50/p99);
#   2. a 200 MiB upload and 3. a 100 MiB download: throughput, and the
#      program's peak resident memory (a fresh program for each);
#   4. chat socket messages: 64-byte texts echoed through the proxy, 32 sockets.
# Upstream: an nginx (small answers, the download file, upload sink) and a
# WebSocket echo server.
#   bench/relay/run.sh [BUILD_DIR] [SECONDS]
# NIVO_BENCH_PROGRAM names another nivo-lm2 to measure (an earlier build, for
# a before/after pair); the build directory then only supplies the load tool.
# BENCH_PARTS picks parts by name, space-separated: api upload download chat
# (all of them when unset).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
seconds="${2:-10}"
export NIVO_REMOTE_API=http://127.0.0.1:9  # never the built-in remote

parts="${BENCH_PARTS:-api upload download chat}"
wanted() { [[ " $parts " == *" $1 "* ]]; }

source "$root/bench/lib.sh"
bench_require wrk nginx curl
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON \
  -DNIVO_BUILD_TESTS=OFF >/dev/null
program="${NIVO_BENCH_PROGRAM:-$build/nivo-lm2}"
targets=(bench_websocket)
[ -n "${NIVO_BENCH_PROGRAM:-}" ] || targets+=(nivo-lm2)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
websocket="$build/bench/relay/bench_websocket"

bench_work_dir

base_port=$((20000 + RANDOM % 20000))
upstream_port=$base_port
proxy_port=$((base_port + 1))
echo_port=$((base_port + 2))
upload_bytes=209715200
download_bytes=104857600
truncate -s "$upload_bytes" "$work/upload.bin"
head -c "$download_bytes" /dev/urandom >"$work/download.bin"

start_nginx upstream 1 "
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$upstream_port;
    client_max_body_size 0;
    location = /api/small { default_type application/json; return 200 '{\"ok\":true}'; }
    location = /api/upload { default_type application/json; return 200 '{\"ok\":true}'; }
    location = /api/download { default_type application/octet-stream; alias $work/download.bin; }
  }"
start_nginx proxy auto "
  sendfile on;
  keepalive_requests 1000000;
  upstream remote { server 127.0.0.1:$upstream_port; keepalive 64; }
  server {
    listen 127.0.0.1:$proxy_port;
    client_max_body_size 0;
    proxy_max_temp_file_size 0;
    location = /api/chat.ws {
      proxy_pass http://127.0.0.1:$echo_port;
      proxy_http_version 1.1;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection upgrade;
      proxy_read_timeout 1h;
    }
    location / {
      proxy_pass http://remote;
      proxy_http_version 1.1;
      proxy_set_header Connection '';
    }
  }"
"$websocket" echo "$echo_port" >/dev/null &
pids+=($!)

program_pid=""
program_port=""
via_program=""
programs_started=0
# Every program gets its own port: anything measured afterwards must use the
# new one, so the address is set here and nowhere else.
start_program() {  # remote-base
  stop_program
  programs_started=$((programs_started + 1))
  local data="$work/data-$programs_started"
  NIVO_HEADLESS=1 NIVO_DATA_DIR="$data" NIVO_REMOTE_API="$1" "$program" >"$data.origin" 2>/dev/null &
  program_pid=$!
  for _ in $(seq 100); do [ -s "$data.origin" ] && break; sleep 0.1; done
  program_port="$(sed -nE 's|^http://127\.0\.0\.1:([0-9]+)/$|\1|p' "$data.origin")"
  [ -n "$program_port" ] || { echo "the program did not start"; exit 1; }
  via_program="http://127.0.0.1:$program_port"
}
stop_program() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
  fi
}
# The clean-up waits for every background job: a program still running would
# hold the script until the caller's time-out.
trap 'stop_program; bench_cleanup' EXIT
peak_mib() {  # pid
  awk -v k="$(status_kib "$1" VmHWM)" 'BEGIN {printf "%.1f", k / 1024}'
}
nginx_workers_peak_mib() {
  local total=0 pid
  for pid in $(pgrep -P "$(cat "$work/proxy/nginx.pid")"); do
    total=$((total + $(status_kib "$pid" VmHWM)))
  done
  awk -v k="$total" 'BEGIN {printf "%.1f", k / 1024}'
}
# Each figure's one line, printed again together at the end.
summary() { echo "$*"; echo "$*" >>"$work/summary"; }

direct="http://127.0.0.1:$upstream_port"
via_nginx="http://127.0.0.1:$proxy_port"
if wanted api; then
start_program "http://127.0.0.1:$upstream_port"
sleep 0.5
for base in "$direct" "$via_program" "$via_nginx"; do
  curl -fsS -o /dev/null "$base/api/small" || { echo "cannot fetch $base/api/small"; exit 1; }
done

echo "== 1. small API calls (median of 3 alternating ${seconds}s runs, wrk -t2 -c32; latency with -t1 -c1)"
throughput() { wrk -t2 -c32 -d"${seconds}s" "$1" | awk '/^Requests\/sec/ {print $2}'; }
latency() {  # prints "p50 p99" in ms
  local out
  out="$(wrk -t1 -c1 -d"$((seconds / 2 + 1))s" --latency "$1")"
  echo "$(wrk_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")") $(wrk_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}
for base in "$via_program" "$via_nginx"; do wrk -t1 -c4 -d1s "$base/api/small" >/dev/null; done
: >"$work/rps.program" >"$work/rps.nginx" >"$work/rps.direct"
: >"$work/lat.program" >"$work/lat.nginx" >"$work/lat.direct"
for _ in 1 2 3; do
  throughput "$via_program/api/small" >>"$work/rps.program"
  throughput "$via_nginx/api/small" >>"$work/rps.nginx"
  throughput "$direct/api/small" >>"$work/rps.direct"
  latency "$direct/api/small" >>"$work/lat.direct"
  latency "$via_program/api/small" >>"$work/lat.program"
  latency "$via_nginx/api/small" >>"$work/lat.nginx"
done
printf '%-8s %12s %16s %16s\n' "" "requests/s" "added p50 ms" "added p99 ms"
added() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a - b}'; }
for who in program nginx; do
  printf '%-8s %12s %16s %16s\n' "$who" "$(median <"$work/rps.$who")" \
    "$(added "$(column_median "$work/lat.$who" 1)" "$(column_median "$work/lat.direct" 1)")" \
    "$(added "$(column_median "$work/lat.$who" 2)" "$(column_median "$work/lat.direct" 2)")"
done
printf '%-8s %12s %16s %16s\n' direct "$(median <"$work/rps.direct")" \
  "($(column_median "$work/lat.direct" 1))" "($(column_median "$work/lat.direct" 2))"
summary "small API calls: requests/s $(ratio "$(median <"$work/rps.program")" "$(median <"$work/rps.nginx")")x nginx (target >= 1.1)"
fi

transfer() {  # url [upload file] -> "status seconds"
  if [ $# -eq 2 ]; then
    curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Expect:' \
      -H 'Content-Type: application/octet-stream' -X POST -T "$2" "$1"
  else
    curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' "$1"
  fi
}
mib_per_s() { awk -v b="$1" -v t="$2" 'BEGIN {printf "%.0f", b / 1048576 / t}'; }

# Three alternating rounds: program, nginx, direct; medians of the seconds.
transfer_rounds() {  # name path [upload file]
  local who url
  for _ in 1 2 3; do
    for who in program nginx direct; do
      case "$who" in
        program) url="$via_program$2" ;;
        nginx) url="$via_nginx$2" ;;
        direct) url="$direct$2" ;;
      esac
      transfer "$url" "${@:3}" >>"$work/$1.$who"
    done
  done
}
transfer_table() {  # name bytes program-peak target-text
  local who
  printf '%-8s %8s %10s %12s\n' "" status "MiB/s" "peak MiB"
  for who in program nginx direct; do
    local status seconds peak=""
    status="$(awk '{print $1}' "$work/$1.$who" | sort -u | tr '\n' ' ')"
    seconds="$(awk '{print $2}' "$work/$1.$who" | median)"
    [ "$who" = program ] && peak="$3"
    [ "$who" = nginx ] && peak="$(nginx_workers_peak_mib) (workers)"
    printf '%-8s %8s %10s %12s\n' "$who" "$status" "$(mib_per_s "$2" "$seconds")" "$peak"
    echo "$seconds" >"$work/$1.$who.median"
  done
  summary "$1 throughput $(ratio "$(cat "$work/$1.nginx.median")" \
    "$(cat "$work/$1.program.median")")x nginx; program peak $3 MiB ($4)"
}

if wanted upload; then
echo "== 2. 200 MiB upload (median of 3 alternating rounds; peak over the rounds)"
start_program "http://127.0.0.1:$upstream_port"
transfer_rounds upload /api/upload "$work/upload.bin"
transfer_table upload "$upload_bytes" "$(peak_mib "$program_pid")" "target <= 290 MiB"
fi

if wanted download; then
echo "== 3. 100 MiB download (median of 3 alternating rounds; peak over the rounds)"
start_program "http://127.0.0.1:$upstream_port"
transfer_rounds download /api/download
transfer_table download "$download_bytes" "$(peak_mib "$program_pid")" "target < 64 MiB"
fi

if wanted chat; then
echo "== 4. chat socket messages (median of 3 alternating ${seconds}s runs, 32 sockets, 64-byte texts echoed)"
start_program "http://127.0.0.1:$echo_port"
for _ in 1 2 3; do
  "$websocket" load "$program_port" /api/chat.ws 32 "$seconds" >>"$work/ws.program"
  "$websocket" load "$proxy_port" /api/chat.ws 32 "$seconds" >>"$work/ws.nginx"
  "$websocket" load "$echo_port" /api/chat.ws 32 "$seconds" >>"$work/ws.direct"
done
printf '%-8s %12s %16s\n' "" "messages/s" "failed sockets"
for who in program nginx direct; do
  printf '%-8s %12s %16s\n' "$who" "$(column_median "$work/ws.$who" 1)" \
    "$(awk '{s += $2} END {print s}' "$work/ws.$who")"
done
summary "chat socket: messages/s $(ratio "$(column_median "$work/ws.program" 1)" \
  "$(column_median "$work/ws.nginx" 1)")x nginx (target >= 1.1)"
fi
stop_program
echo
echo "== summary (medians of 3 alternating rounds, the peer in the same run)"
cat "$work/summary"
