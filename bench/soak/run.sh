#!/usr/bin/env bash
# Soak: the program (headless) under mixed load from loopback clients for a
# long run, with its resident memory, descriptors and threads sampled every
# minute under load.
#   pages + small API calls + 16 KiB JSON posts: wrk, 8 connections;
#   chat sockets: 16 sockets echoing 64-byte texts through the bridge,
#     re-opened every minute so that opening and closing is soaked too.
# Upstream: nginx (API answers) with the chat path proxied to a WebSocket
# echo server.  Passes when no request or socket failed and, after the
# warm-up, resident memory and descriptors stay within 5 % of their lowest
# sample; the peer is the upstream nginx worker, sampled alike.
#   bench/soak/run.sh [BUILD_DIR] [MINUTES]     (default build-bench, 30)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
minutes="${2:-30}"
warmup=$(( minutes >= 10 ? 5 : 1 ))
export NIVO_REMOTE_API=http://127.0.0.1:9  # never the built-in remote

source "$root/bench/lib.sh"
bench_require wrk nginx curl
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target nivo-lm2 bench_websocket >/dev/null
program="$build/nivo-lm2"
websocket="$build/bench/relay/bench_websocket"

bench_work_dir

base_port=$((20000 + RANDOM % 20000))
upstream_port=$base_port
echo_port=$((base_port + 1))
start_nginx upstream 1 "
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$upstream_port;
    client_max_body_size 1m;
    location = /api/small { default_type application/json; return 200 '{\"ok\":true}'; }
    location = /api/upload {
      client_body_buffer_size 1m;
      default_type application/json;
      return 200 '{\"ok\":true}';
    }
    location = /api/chat.ws {
      proxy_pass http://127.0.0.1:$echo_port;
      proxy_http_version 1.1;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection upgrade;
      proxy_read_timeout 1h;
    }
  }"
"$websocket" echo "$echo_port" >/dev/null &
pids+=($!)

mkdir -p "$work/data"
NIVO_HEADLESS=1 NIVO_DATA_DIR="$work/data" NIVO_REMOTE_API="http://127.0.0.1:$upstream_port" \
  "$program" >"$work/origin" 2>"$work/program.err" &
program_pid=$!
pids+=("$program_pid")
for _ in $(seq 100); do [ -s "$work/origin" ] && break; sleep 0.1; done
origin="$(sed -n 's|/$||p' "$work/origin")"
program_port="${origin##*:}"
[ -n "$program_port" ] || { echo "the program did not start"; exit 1; }
for path in / /api/small; do
  curl -fsS -o /dev/null "$origin$path" || { echo "cannot fetch $origin$path"; exit 1; }
done

rss_kib() { status_kib "$1" VmRSS; }
fds() { ls "/proc/$1/fd" | wc -l; }
threads() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }
upstream_worker() { pgrep -P "$(cat "$work/upstream/nginx.pid")" | head -1; }

echo "== soak: $minutes min, program at $origin, samples under load at the end of each minute"
printf '%6s %10s %6s %8s %12s %10s %12s %8s\n' minute "RSS MiB" fds threads requests failed "socket msgs" failed
: >"$work/samples"
failures=0
for minute in $(seq "$minutes"); do
  wrk -t1 -c8 -d60s -s "$root/bench/soak/mixed.lua" "$origin/" >"$work/wrk.out" 2>&1 &
  wrk_pid=$!
  "$websocket" load "$program_port" /api/chat.ws 16 58 >"$work/ws.out" 2>&1 &
  ws_pid=$!
  sleep 55
  rss="$(rss_kib "$program_pid")"; fd="$(fds "$program_pid")"; th="$(threads "$program_pid")"
  peer_rss="$(rss_kib "$(upstream_worker)")"
  wait "$wrk_pid" || true
  wait "$ws_pid" || true
  requests="$(awk '/requests in/ {print $1}' "$work/wrk.out")"
  bad_status="$(awk '/Non-2xx or 3xx/ {print $NF}' "$work/wrk.out")"
  socket_errors="$(awk -F'[ ,]+' '/Socket errors/ {print $4 + $6 + $8 + $10}' "$work/wrk.out")"
  request_failures=$(( ${bad_status:-0} + ${socket_errors:-0} ))
  read -r ws_rate ws_failed <"$work/ws.out" || { ws_rate=0; ws_failed=16; }
  ws_messages="$(awk -v r="$ws_rate" 'BEGIN {printf "%.0f", r * 57}')"
  failures=$(( failures + request_failures + ws_failed ))
  [ -n "$requests" ] || { echo "wrk failed:"; cat "$work/wrk.out"; failures=$((failures + 1)); requests=0; }
  echo "$minute $rss $fd $th $peer_rss" >>"$work/samples"
  printf '%6s %10s %6s %8s %12s %10s %12s %8s\n' "$minute" "$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')" \
    "$fd" "$th" "$requests" "$request_failures" "$ws_messages" "$ws_failed"
  kill -0 "$program_pid" 2>/dev/null || { echo "the program ended"; exit 1; }
done
sleep 2
idle_fds="$(fds "$program_pid")"

# Spread after the warm-up: (highest - lowest) / lowest, in per cent.
spread() {  # column
  awk -v w="$warmup" -v c="$1" '$1 > w {v = $c; if (min == "" || v < min) min = v; if (v > max) max = v}
    END {printf "%.1f", min ? (max - min) * 100 / min : 0}' "$work/samples"
}
rss_spread="$(spread 2)"; fd_spread="$(spread 3)"; peer_spread="$(spread 5)"
echo
echo "== summary ($minutes min, warm-up $warmup min)"
echo "program RSS spread after warm-up: $rss_spread % (target <= 5 %); upstream nginx worker: $peer_spread %"
echo "program descriptors spread after warm-up: $fd_spread % (target <= 5 %); after the load: $idle_fds"
echo "failed requests and sockets: $failures (target 0)"
if [ -s "$work/program.err" ]; then echo "program stderr:"; head -20 "$work/program.err"; fi
awk -v a="$rss_spread" -v b="$fd_spread" -v f="$failures" 'BEGIN {exit !(a <= 5 && b <= 5 && f == 0)}' &&
  echo "soak: passed" || { echo "soak: FAILED"; exit 1; }
