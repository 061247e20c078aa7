#!/usr/bin/env bash
# The local manifest over the shipped pages against sha256sum of the same
# files, measured in the same run.
#   bench/updater/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVO_BUILD_BENCHMARKS=ON \
  -DNIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_local_manifest >/dev/null

out="$build/local_manifest.txt"
"$build/bench/updater/bench_local_manifest" --benchmark_format=console | tee "$out"
awk '/_median/ {t[$1] = $2} END {
  printf "ratio: local_manifest (compiled bundle) / sha256sum = %.2f (target <= 1.2)\n",
         t["LocalManifestCompiledBundle_median"] / t["Sha256sumProcess_median"]
  printf "ratio: local_manifest (pages on disk) / sha256sum = %.2f\n",
         t["LocalManifestFromDisk_median"] / t["Sha256sumProcess_median"] }' "$out"
