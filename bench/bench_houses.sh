#!/usr/bin/env bash
# Speed of GET /api/houses through the real stand-alone data service: wrk p50/p99 and requests/s
# over about 16,000 houses (one per household, 48,000 residents) made by vamor-gen-data, beside
# the household list for comparison, with 1 and 16 clients; SQLite and MariaDB side by side
# (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_houses.sh [build dir] [seconds per run] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}
total() { curl -s -H "Authorization: Bearer $token" "$base$1" | grep -o '"total":[0-9]*' | head -1 | cut -d: -f2; }

paths=(
  "houses page 1 (20)|/api/houses"
  "houses page 1 (200)|/api/houses?page_size=200"
  "houses q=王 (20)|/api/houses?q=%E7%8E%8B"
  "households page 1 (20)|/api/households"
)
for backend in $backends; do
  harness_generated "$backend" "$build" "${3:-48000}"
  echo "$backend houses: $(total '/api/houses?page_size=1')"
  for conns in 1 16; do
    for p in "${paths[@]}"; do harness_wrk "${p%%|*}" "${p#*|}" "$conns" "$secs"; done
  done
  harness_stop
done
harness_table
