#!/usr/bin/env bash
# The local manifest over the shipped pages against sha256sum of the same
# files, and a full check against a loopback remote next to its two parts,
# each measured in the same run.
#   bench/updater/run.sh [BUILD_DIR]
set -euo pipefail
export NIVO_REMOTE_API=http://127.0.0.1:9
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON \
  -DNIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_local_manifest bench_check_update >/dev/null

out="$build/local_manifest.txt"
"$build/bench/updater/bench_local_manifest" --benchmark_format=console | tee "$out"
awk '/_median/ {t[$1] = $2} END {
  printf "ratio: local_manifest (compiled bundle) / sha256sum = %.2f (target <= 1.2)\n",
         t["LocalManifestCompiledBundle/repeats:5_median"] / t["Sha256sumProcess/repeats:5_median"]
  printf "ratio: local_manifest (pages on disk) / sha256sum = %.2f\n",
         t["LocalManifestFromDisk/repeats:5_median"] / t["Sha256sumProcess/repeats:5_median"] }' "$out"

out="$build/check_update.txt"
"$build/bench/updater/bench_check_update" --benchmark_format=console | tee "$out"
awk '/_median/ {t[$1] = $2} END {
  printf "ratio: full check / (local manifest + download of web.json) = %.2f\n",
         t["FullCheck/repeats:5/real_time_median"] / (t["LocalManifestAlone/repeats:5/real_time_median"] + t["DownloadAlone/repeats:5/real_time_median"]) }' "$out"
