#!/usr/bin/env bash
# Speed of GET /api/stats through the real stand-alone data service: wrk p50/p99 and requests/s
# over 50,000 residents made by vamor-gen-data, with 1 and 16 clients, SQLite and MariaDB side by
# side (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh). The answer is one pass over the
# living residents plus small counts, so its cost follows the size of the register, not the
# number of figures.
#
# Usage: bench/bench_stats.sh [build dir] [seconds per run] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}

for backend in $backends; do
  harness_generated "$backend" "$build" "${3:-50000}"
  echo "$backend answer: $(curl -s -H "Authorization: Bearer $token" "$base/api/stats" | grep -o '"residents":[0-9]*\|"age_60_plus":[0-9]*' | paste -sd' ' -)"
  for conns in 1 16; do harness_wrk "stats" "/api/stats" "$conns" "$secs"; done
  harness_stop
done
harness_table
