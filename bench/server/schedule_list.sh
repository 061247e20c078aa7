#!/usr/bin/env bash
# The schedule list endpoint on the shipped data: in process (against the
# bare reads and parses of the same sheets) and over loopback with wrk
# (against a static page of the same server).
#   bench/server/schedule_list.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON \
  -DNIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_schedule_list nivo-lm2 >/dev/null

"$build/bench/server/bench_schedule_list" --benchmark_format=console | tee "$build/schedule_list.txt"
awk '/_median/ {split($1, name, "/"); t[name[1]] = $4} END {
  printf "ratio (CPU): endpoint / reads+parses of the same sheets = %.2f\n",
         t["ServeScheduleList"] / t["ReadAndParseSheets"] }' "$build/schedule_list.txt"

work="$(mktemp -d)"
NIVO_HEADLESS=1 NIVO_DATA_DIR="$work" NIVO_REMOTE_API=http://127.0.0.1:9 "$build/nivo-lm2" >"$work/origin" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/origin" ] && break; sleep 0.1; done
origin="$(head -1 "$work/origin")"
for path in data/index.json data/weekdays/203.json; do
  echo "wrk ${origin}${path}"
  wrk -t1 -c4 -d5s --latency "${origin}${path}" | grep -E 'Requests/sec|50%|99%'
done
