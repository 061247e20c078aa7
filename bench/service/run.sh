#!/usr/bin/env bash
# The service against the classic stack such a service is built on: nginx +
# PHP-FPM over the same SQLite file, answering the same session lookup
# (me.php) and chat poll (chat.php?after=N), measured in the same run.
#   1. requests/s and p99 of both calls (wrk, 32 connections), three
#      alternating rounds, medians;
#   2. chat.php?after=lastId with 100,000 stored messages, one connection: median;
#   3. one message fanned out to 500 chat sockets: delivery p99;
#   4. 1,000 idle chat sockets: the service's resident memory;
#   5. bench/service/cluster.sh: one instance on SQLite, one on PostgreSQL and
#      two on PostgreSQL behind nginx (skipped with NIVO_BENCH_NO_CLUSTER=1).
#   bench/service/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
seconds="${2:-10}"

if ! command -v php-fpm8.2 >/dev/null; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends php8.2-fpm php8.2-sqlite3 >/dev/null
fi
source "$root/bench/lib.sh"
bench_require wrk nginx curl sqlite3 php-fpm8.2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON \
  -DNIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target nivo-lm2-service bench_chat_fanout >/dev/null
service="$build/nivo-lm2-service"
fanout="$build/bench/service/bench_chat_fanout"

bench_work_dir

start_service() {
  "$service" serve --data "$work/data" --listen "127.0.0.1:0" >"$work/origin.txt" &
  service_pid=$!
  pids+=("$service_pid")
  for _ in $(seq 1 100); do [ -s "$work/origin.txt" ] && break; sleep 0.05; done
  origin="$(head -n1 "$work/origin.txt")"
  origin="${origin%/}"
  port="${origin##*:}"
}

printf 'Benchpass1\n' | "$service" add-user --data "$work/data" --name bench >/dev/null
start_service
cookie="$(curl -s -i -X POST -H 'Content-Type: application/json' \
  -d '{"name":"bench","password":"Benchpass1"}' "$origin/api/login.php" |
  sed -n 's/^Set-Cookie: \(nivo_session=[^;]*\).*/\1/p')"
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true
echo "seeding 100,000 chat messages"
sqlite3 "$work/data/service.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
  INSERT INTO chat_messages (user_id, name, body, created_at) SELECT 1, 'bench', 'сообщение номер ' || i, '2026-12-15T05:00:00Z' FROM n;"
# The stored count of messages, where the schema keeps one, follows the seeding.
if [ -n "$(sqlite3 "$work/data/service.db" "SELECT name FROM sqlite_master WHERE name = 'chat_totals'")" ]; then
  sqlite3 "$work/data/service.db" "UPDATE chat_totals SET total = (SELECT COUNT(*) FROM chat_messages);"
fi
last_id=100000
start_service

# The peer: nginx in front of PHP-FPM, over the same database file.
mkdir -p "$work/fpm"
cat >"$work/fpm/php-fpm.conf" <<CONF
[global]
pid = $work/fpm/fpm.pid
error_log = $work/fpm/error.log
daemonize = no
[bench]
listen = $work/fpm/fpm.sock
listen.mode = 0666
pm = static
pm.max_children = 8
clear_env = no
CONF
NIVO_BENCH_DB="$work/data/service.db" php-fpm8.2 -R -y "$work/fpm/php-fpm.conf" &
pids+=($!)
peer_port=$((20000 + RANDOM % 20000))
start_nginx nginx auto "
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$peer_port;
    location ~ ^/api/(me|chat)\.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $root/bench/service/php/\$1.php;
      fastcgi_pass unix:$work/fpm/fpm.sock;
    }
  }"
sleep 1
peer="http://127.0.0.1:$peer_port"
check="$(curl -s -b "$cookie" "$peer/api/me.php")"
case "$check" in *'"name":"bench"'*) ;; *) echo "the PHP peer does not answer: $check"; exit 1 ;; esac

# wrk figures: requests/s and p99 in ms.
measure() {  # url connections
  local threads=2; [ "$2" -lt 2 ] && threads=1
  wrk -t"$threads" -c"$2" -d"${seconds}s" --latency -H "Cookie: $cookie" "$1" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    / 50%/ { p50 = ms($2) }
    / 99%/ { p99 = ms($2) }
    END { printf "%.0f %.3f %.3f\n", rps, p99, p50 }'
}

declare -A results
for round in 1 2 3; do
  for call in "me.php" "chat.php?after=$last_id"; do
    for side in service peer; do
      base="$origin"; [ "$side" = peer ] && base="$peer"
      read -r rps p99 p50 < <(measure "$base/api/$call" 32)
      results["$call $side rps"]+="$rps "
      results["$call $side p99"]+="$p99 "
      echo "round $round $side $call: $rps req/s, p99 $p99 ms"
    done
  done
  read -r rps p99 p50 < <(measure "$origin/api/chat.php?after=$last_id" 1)
  results["single p50"]+="$p50 "
done

echo
echo "summary (medians of three rounds; peer = nginx + PHP-FPM on the same SQLite file)"
for call in "me.php" "chat.php?after=$last_id"; do
  s_rps="$(echo ${results["$call service rps"]} | tr ' ' '\n' | median)"
  p_rps="$(echo ${results["$call peer rps"]} | tr ' ' '\n' | median)"
  s_p99="$(echo ${results["$call service p99"]} | tr ' ' '\n' | median)"
  p_p99="$(echo ${results["$call peer p99"]} | tr ' ' '\n' | median)"
  awk -v c="$call" -v a="$s_rps" -v b="$p_rps" -v x="$s_p99" -v y="$p_p99" \
    'BEGIN { printf "%-22s service %8.0f req/s p99 %7.3f ms | peer %7.0f req/s p99 %7.3f ms | %.2fx (target >= 3x, p99 <= peer)\n", c, a, x, b, y, a / b }'
done
single="$(echo ${results["single p50"]} | tr ' ' '\n' | median)"
echo "chat.php?after=lastId, 100,000 messages, one connection: median $single ms (target < 1 ms)"

"$fanout" fanout "$port" "$cookie" 500 50 | sed 's/^/chat fan-out: /'
echo "  (target: p99 delivery to 500 sockets < 25 ms)"

rss() { status_kib "$service_pid" VmRSS; }
before="$(rss)"
"$fanout" idle "$port" "$cookie" 1000 6 >/dev/null &
idle_pid=$!
sleep 4
during="$(rss)"
wait "$idle_pid" || true
awk -v a="$before" -v b="$during" 'BEGIN { printf "1,000 idle chat sockets: service RSS %.1f MiB (%.1f MiB before; target < 64 MiB)\n", b / 1024, a / 1024 }'

if [ "${NIVO_BENCH_NO_CLUSTER:-}" != 1 ]; then
  bench_cleanup  # this run's service and peer leave the cores to the next one
  pids=()
  echo
  echo "=== deployments: SQLite, PostgreSQL, two instances behind nginx"
  "$root/bench/service/cluster.sh" "$build" "$seconds"
fi
