#!/usr/bin/env bash
# The service's three deployments measured in one run, on the same machine:
#   sqlite    one instance, DATA/service.db
#   pg        one instance on PostgreSQL 15 (a throw-away cluster)
#   pg x2     two instances on that database behind nginx (upstream of both)
# For each: requests/s, p99 and CPU time per request (service + PostgreSQL +
# nginx) of me.php and chat.php?after=lastId with 100,000 stored messages at
# 32 connections, three alternating rounds, medians; then one message fanned
# out to 500 chat sockets (for pg x2 the sockets are spread over both
# instances and the message is posted to the first).
#   bench/service/cluster.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
seconds="${2:-5}"

source "$root/bench/lib.sh"
bench_require wrk nginx curl sqlite3 psql
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON \
  -DNIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target nivo-lm2-service bench_chat_fanout >/dev/null
service="$build/nivo-lm2-service"
fanout="$build/bench/service/bench_chat_fanout"
ticks_per_second="$(getconf CLK_TCK)"

bench_work_dir
sandbox=""
cleanup() {
  bench_cleanup
  [ -z "$sandbox" ] || "$root/scripts/postgres-sandbox" stop "$sandbox"
}
trap cleanup EXIT
sandbox_env="$("$root/scripts/postgres-sandbox" start)"
eval "$sandbox_env"
sandbox="$NIVO_POSTGRES_SANDBOX"
psql -X -q -v ON_ERROR_STOP=1 "$NIVO_TEST_POSTGRESQL" -c "CREATE DATABASE bench ENCODING 'UTF8' TEMPLATE template0"
database="${NIVO_TEST_POSTGRESQL%/*}/bench"
postmaster="$(head -n1 "$sandbox/data/postmaster.pid")"
mkdir -p "$work/media"

# start_instance NAME ARGS...: serve in the background; sets ${port[NAME]}, ${pid[NAME]}.
declare -A port pid
start_instance() {
  local name="$1"; shift
  mkdir -p "$work/$name"
  : >"$work/$name.origin"
  "$service" serve --data "$work/$name" --listen 127.0.0.1:0 "$@" >"$work/$name.origin" &
  pid[$name]=$!
  pids+=("${pid[$name]}")
  for _ in $(seq 1 200); do [ -s "$work/$name.origin" ] && break; sleep 0.05; done
  local origin
  origin="$(head -n1 "$work/$name.origin")"
  origin="${origin%/}"
  port[$name]="${origin##*:}"
}
stop_instance() { kill "${pid[$1]}"; wait "${pid[$1]}" 2>/dev/null || true; }
sign_in() {  # port [name]
  curl -s -i -X POST -H 'Content-Type: application/json' \
    -d "{\"name\":\"${2:-bench}\",\"password\":\"Benchpass1\"}" "http://127.0.0.1:$1/api/login.php" |
    sed -n 's/^Set-Cookie: \(nivo_session=[^;]*\).*/\1/p'
}

pg_args=(--database "$database" --media "$work/media")
printf 'Benchpass1\n' | "$service" add-user --data "$work/sqlite" --name bench >/dev/null
printf 'Benchpass1\n' | "$service" add-user --data "$work/pg1" "${pg_args[@]:0:2}" --name bench >/dev/null
# The two-instance fan-out posts as another account: one account's posting allowance is spent
# by the one-instance fan-out just before.
printf 'Benchpass1\n' | "$service" add-user --data "$work/pg1" "${pg_args[@]:0:2}" --name bench2 >/dev/null

# The tables exist once an instance has started; the messages go in while none runs.
start_instance sqlite
sqlite_cookie="$(sign_in "${port[sqlite]}")"
stop_instance sqlite
start_instance pg1 "${pg_args[@]}"
pg_cookie="$(sign_in "${port[pg1]}")"
pg2_cookie="$(sign_in "${port[pg1]}" bench2)"
stop_instance pg1
echo "seeding 100,000 chat messages in each database"
sqlite3 "$work/sqlite/service.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
  INSERT INTO chat_messages (user_id, name, body, created_at) SELECT 1, 'bench', 'сообщение номер ' || i, '2026-12-15T05:00:00Z' FROM n;"
# The stored count of messages, where the schema keeps one, follows the seeding.
if [ -n "$(sqlite3 "$work/sqlite/service.db" "SELECT name FROM sqlite_master WHERE name = 'chat_totals'")" ]; then
  sqlite3 "$work/sqlite/service.db" "UPDATE chat_totals SET total = (SELECT COUNT(*) FROM chat_messages);"
fi
psql -X -q -v ON_ERROR_STOP=1 "$database" <<'SQL'
INSERT INTO chat_messages (user_id, name, body, created_at)
  SELECT 1, 'bench', 'сообщение номер ' || i, '2026-12-15T05:00:00Z' FROM generate_series(1, 100000) AS i;
DO $$ BEGIN
  IF to_regclass('chat_totals') IS NOT NULL THEN
    UPDATE chat_totals SET total = (SELECT COUNT(*) FROM chat_messages);
  END IF;
END $$;
VACUUM ANALYZE chat_messages;
SQL
last_id=100000
start_instance sqlite
start_instance pg1 "${pg_args[@]}"
start_instance pg2 "${pg_args[@]}"

nginx_port=$((20000 + RANDOM % 20000))
# The upstream as the README shows it, with the chat socket upgraded.
start_nginx nginx auto "
  keepalive_requests 1000000;
  upstream nivo_lm2 {
    server 127.0.0.1:${port[pg1]} max_fails=1 fail_timeout=5s;
    server 127.0.0.1:${port[pg2]} max_fails=1 fail_timeout=5s;
    keepalive 64;
  }
  map \$http_upgrade \$connection_upgrade {
    default upgrade;
    '' '';
  }
  server {
    listen 127.0.0.1:$nginx_port;
    proxy_http_version 1.1;
    proxy_set_header Host \$http_host;
    proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    proxy_next_upstream error timeout;
    location = /api/chat.ws {
      proxy_pass http://nivo_lm2;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$connection_upgrade;
      proxy_read_timeout 1h;
    }
    location / {
      proxy_pass http://nivo_lm2;
      proxy_set_header Connection \"\";
    }
  }"
nginx_master="${pids[-1]}"
sleep 1
check="$(curl -s -b "$pg_cookie" "http://127.0.0.1:$nginx_port/api/me.php")"
case "$check" in *'"name":"bench"'*) ;; *) echo "nginx in front of both does not answer: $check"; exit 1 ;; esac

# What each deployment is made of: the port wrk talks to, its cookie, the processes whose CPU
# time a request costs.
configs=(sqlite pg pgx2)
declare -A label target cookie
label[sqlite]="sqlite, one instance"; target[sqlite]="${port[sqlite]}"; cookie[sqlite]="$sqlite_cookie"
label[pg]="postgresql, one instance"; target[pg]="${port[pg1]}"; cookie[pg]="$pg_cookie"
label[pgx2]="postgresql, two + nginx"; target[pgx2]="$nginx_port"; cookie[pgx2]="$pg_cookie"
processes() {  # config
  case "$1" in
    sqlite) echo "${pid[sqlite]}" ;;
    pg) echo "${pid[pg1]} $postmaster $(pgrep -P "$postmaster" | tr '\n' ' ')" ;;
    pgx2) echo "${pid[pg1]} ${pid[pg2]} $postmaster $(pgrep -P "$postmaster" | tr '\n' ' ')" \
      "$nginx_master $(pgrep -P "$nginx_master" | tr '\n' ' ')" ;;
  esac
}
# utime + stime of every process named, per pid, "pid ticks" lines.
cpu_ticks() {
  local p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] && awk -v p="$p" '{sub(/.*\) /, ""); print p, $12 + $13}' "/proc/$p/stat"
  done
  return 0
}

# One wrk run: "req/s p99_ms cpu_us_per_request".
measure() {  # config call
  local pids_now before after
  read -ra pids_now <<<"$(processes "$1")"
  before="$(cpu_ticks "${pids_now[@]}" | tr '\n' ';')"
  local out
  out="$(wrk -t2 -c32 -d"${seconds}s" --latency -H "Cookie: ${cookie[$1]}" "http://127.0.0.1:${target[$1]}/api/$2")"
  after="$(cpu_ticks "${pids_now[@]}" | tr '\n' ';')"
  awk -v hz="$ticks_per_second" -v before="$before" -v after="$after" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    BEGIN {
      n = split(before, b, ";"); for (i = 1; i <= n; i++) { split(b[i], f, " "); start[f[1]] = f[2] }
      n = split(after, a, ";"); for (i = 1; i <= n; i++) { split(a[i], f, " "); if (f[1] in start) used += f[2] - start[f[1]] }
    }
    /Requests\/sec/ { rps = $2 }
    / requests in / { total = $1 }
    / 99%/ { p99 = ms($2) }
    END { printf "%.0f %.3f %.1f\n", rps, p99, (total > 0 ? used / hz * 1e6 / total : 0) }' <<<"$out"
}

calls=("me.php" "chat.php?after=$last_id")
declare -A results
for round in 1 2 3; do
  for call in "${calls[@]}"; do
    for config in "${configs[@]}"; do
      read -r rps p99 cpu < <(measure "$config" "$call")
      results["$call $config rps"]+="$rps "
      results["$call $config p99"]+="$p99 "
      results["$call $config cpu"]+="$cpu "
      echo "round $round ${label[$config]} $call: $rps req/s, p99 $p99 ms, $cpu us CPU/request"
    done
  done
done

declare -A fan
fan[sqlite]="$("$fanout" fanout "${port[sqlite]}" "$sqlite_cookie" 500 50)"
fan[pg]="$("$fanout" fanout "${port[pg1]}" "$pg_cookie" 500 50)"
fan[pgx2]="$("$fanout" fanout "${port[pg1]},${port[pg2]}" "$pg2_cookie" 500 50)"

med() { echo ${results["$1"]} | tr ' ' '\n' | median; }
field() { sed -n "s/.* $2=\([0-9.]*\).*/\1/p" <<<"$1"; }
echo
echo "medians of three rounds, ${seconds} s each, 32 connections; CPU = service + PostgreSQL + nginx per request"
printf '%-26s %-24s %9s %9s %12s\n' deployment call "req/s" "p99 ms" "CPU us/req"
for call in "${calls[@]}"; do
  for config in "${configs[@]}"; do
    printf '%-26s %-24s %9.0f %9.3f %12.1f\n' "${label[$config]}" "$call" \
      "$(med "$call $config rps")" "$(med "$call $config p99")" "$(med "$call $config cpu")"
  done
done
printf '%-26s %-24s %9s %9s %12s\n' deployment "fan-out, 500 sockets" "p50 ms" "p99 ms" missed
for config in "${configs[@]}"; do
  printf '%-26s %-24s %9s %9s %12s\n' "${label[$config]}" "50 messages" \
    "$(field "${fan[$config]}" p50)" "$(field "${fan[$config]}" p99)" "$(field "${fan[$config]}" missed)"
done
echo "load: $(uptime | sed 's/.*load average/load average/')"

summary="summary:"
for call in "${calls[@]}"; do
  s="$(med "$call sqlite rps")"; p="$(med "$call pg rps")"; n="$(med "$call pgx2 rps")"
  summary+=" ${call%%\?*} sqlite $s, pg $p ($(ratio "$p" "$s")x sqlite), pg x2 $n ($(ratio "$n" "$p")x pg) req/s;"
done
summary+=" fan-out p99 sqlite $(field "${fan[sqlite]}" p99), pg $(field "${fan[pg]}" p99), pg x2 $(field "${fan[pgx2]}" p99) ms"
echo "$summary"
