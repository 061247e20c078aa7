#!/usr/bin/env bash
# A 150 MiB chat video uploaded to the service directly and through the
# desktop program's relay: MiB/s of each, their ratio, and the service's peak
# resident memory above idle during each upload (the body is streamed to
# disk, so it should stay far below the upload's size).
# The video is a short clip padded with a "free" box, so the service's
# conversion takes a moment only; that moment, measured with the unpadded
# clip, is taken off the upload times.
#   bench/service/upload.sh [BUILD_DIR]     (needs nivo-lm2 and nivo-lm2-service built)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
service="$build/nivo-lm2-service"
program="$build/nivo-lm2"
source "$root/bench/lib.sh"
bench_require ffmpeg curl python3 "$service" "$program"
bench_work_dir

ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=1 \
  -c:v libx264 -pix_fmt yuv420p "$work/clip.mp4"
python3 - "$work/clip.mp4" "$work/video.mp4" <<'PY'
import sys
clip = open(sys.argv[1], 'rb').read()
pad = 150 * 1024 * 1024 - len(clip)
with open(sys.argv[2], 'wb') as out:
    out.write(clip)
    out.write(pad.to_bytes(4, 'big') + b'free')
    chunk = bytes(1024 * 1024)
    left = pad - 8
    while left > 0:
        out.write(chunk[:min(left, len(chunk))])
        left -= len(chunk)
PY
size=$(stat -c %s "$work/video.mp4")

printf 'Benchpass1\n' | "$service" add-user --data "$work/data" --name bench >/dev/null
"$service" serve --data "$work/data" --listen 127.0.0.1:0 >"$work/origin.txt" &
service_pid=$!
pids+=("$service_pid")
for _ in $(seq 1 100); do [ -s "$work/origin.txt" ] && break; sleep 0.05; done
origin="$(head -n1 "$work/origin.txt")"
origin="${origin%/}"

mkdir -p "$work/program"
NIVO_HEADLESS=1 NIVO_DATA_DIR="$work/program" NIVO_REMOTE_API="$origin" "$program" \
  >"$work/program.txt" 2>"$work/program.err" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/program.txt" ] && break; sleep 0.05; done
relay="$(head -n1 "$work/program.txt")"
relay="${relay%/}"

cookie="$(curl -s -i -X POST -H 'Content-Type: application/json' \
  -d '{"name":"bench","password":"Benchpass1"}' "$origin/api/login.php" |
  sed -n 's/^[Ss]et-[Cc]ookie: \([^;]*\).*/\1/p' | head -n1)"

# Prints "seconds peak_kib_above_idle" for one upload.
upload() {
  local base="$1" file="$2"
  local idle
  idle=$(status_kib "$service_pid" VmRSS)
  echo 5 >"/proc/$service_pid/clear_refs"  # restarts the peak count
  local seconds
  seconds=$(curl -s -o "$work/answer.json" -w '%{time_total}' -H "Cookie: $cookie" \
    -F 'body=bench' -F 'height=480' -F "file=@$file;type=video/mp4" \
    "$base/api/chat_video.php")
  grep -q '"message"' "$work/answer.json" || { echo "upload failed: $(cat "$work/answer.json")"; exit 1; }
  echo "$seconds $(($(status_kib "$service_pid" VmHWM) - idle))"
}

rounds="${ROUNDS:-3}"
read -r convert_seconds _ < <(upload "$origin" "$work/clip.mp4")
: >"$work/runs.txt"
for round in $(seq 1 "$rounds"); do
  # Alternating order, so neither way always meets a warm page cache.
  if [ $((round % 2)) -eq 1 ]; then ways="direct relay"; else ways="relay direct"; fi
  for way in $ways; do
    if [ "$way" = direct ]; then base="$origin"; else base="$relay"; fi
    read -r seconds rss < <(upload "$base" "$work/video.mp4")
    echo "$way $seconds $rss" >>"$work/runs.txt"
  done
done

python3 - "$size" "$convert_seconds" "$rounds" "$work/runs.txt" <<'PY'
import statistics, sys
size, convert, rounds = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
runs = {'direct': [], 'relay': []}
for line in open(sys.argv[4]):
    way, seconds, rss = line.split()
    runs[way].append((float(seconds), int(rss)))
mib = size / 1024 / 1024
def speed(way):
    return statistics.median(mib / max(s - convert, 1e-3) for s, _ in runs[way])
def peak(way):
    return max(r for _, r in runs[way]) / 1024
direct, relayed = speed('direct'), speed('relay')
print(f"video: {mib:.0f} MiB; conversion of the clip itself: {convert:.2f} s (taken off)")
for way in runs:
    print(f"{way:>6}: " + "  ".join(f"{mib / max(s - convert, 1e-3):.1f}" for s, _ in runs[way]) + " MiB/s")
print(f"\nmedians of {rounds} alternating rounds")
print(f"upload through the relay: {relayed:.1f} MiB/s = {relayed / direct:.2f}x direct ({direct:.1f} MiB/s); "
      f"service peak RSS above idle: direct {peak('direct'):.1f} MiB, relay {peak('relay'):.1f} MiB (aim: under 64 MiB)")
PY
