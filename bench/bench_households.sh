#!/usr/bin/env bash
# Speed of the household register lists through the real stand-alone data service: wrk p50/p99
# and requests/s for GET /api/households (page size 200, with and without search text, a late
# page) and GET /api/buildings/tree, over about 17,000 households (50,000 residents) made by
# vamor-gen-data, with 1 and 16 clients; SQLite and MariaDB side by side (VAMOR_BENCH_BACKENDS
# picks one, see service_harness.sh).
#
# Usage: bench/bench_households.sh [build dir] [seconds per run] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}
get() { curl -s -H "Authorization: Bearer $token" "$base$1"; }
total() { get "$1" | grep -o '"total":[0-9]*' | head -1 | cut -d: -f2; }

for backend in $backends; do
  harness_generated "$backend" "$build" "${3:-50000}"
  echo "$backend households: $(total '/api/households?page_size=1'), matches of q=王: $(total '/api/households?page_size=1&q=%E7%8E%8B'), buildings tree: $(get /api/buildings/tree | wc -c) bytes"
  for conns in 1 16; do
    harness_wrk "households page 1 (200)" "/api/households?page=1&page_size=200" "$conns" "$secs"
    harness_wrk "households q=王 page 1 (200)" "/api/households?page=1&page_size=200&q=%E7%8E%8B" "$conns" "$secs"
    harness_wrk "households group 5 (200)" "/api/households?page=1&page_size=200&group_id=5" "$conns" "$secs"
    harness_wrk "households page 60 (200)" "/api/households?page=60&page_size=200" "$conns" "$secs"
    harness_wrk "buildings tree" "/api/buildings/tree" "$conns" "$secs"
  done
  harness_stop
done
harness_table
