#!/usr/bin/env bash
# Builds the configuration-load benchmark (Release) and runs it once:
# bench/config_load.sh [rounds]. Prints the time per job at 10, 1,000 and
# 100,000 jobs, the 100,000 vs 1,000 ratio, the peak memory of one load of the
# 100,000-job file and of an 8 MiB file of empty jobs against their file sizes,
# and the peak memory of the whole benchmark.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${BENCH_BUILD_DIR:-$root/build-bench}"
mkdir -p "$out"

cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$out" --target config_load_bench -j2 > "$out/build.log" 2>&1 ||
  { cat "$out/build.log"; exit 1; }

if [ -x /usr/bin/time ]; then
  status=0
  /usr/bin/time -v -o "$out/config_load.time" "$out/config_load_bench" "$@" || status=$?
  grep "Maximum resident set size" "$out/config_load.time" | sed 's/^[[:space:]]*/peak memory: /'
  exit "$status"
fi
exec "$out/config_load_bench" "$@"
