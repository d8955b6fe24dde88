#!/usr/bin/env bash
# Speed of the household register lists on SQLite through the real stand-alone data service:
# wrk p50/p99 for GET /api/households (page size 200, with and without search text, a late page)
# and GET /api/buildings/tree, over about 20,000 households made by vamor-gen-data.
#
# Usage: bench/bench_households.sh [build dir] [seconds per run] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
secs=${2:-5}
. "$here/service_harness.sh"
harness_generated "${1:-$here/../build-release}" "${3:-60000}"  # households hold 3 people on average
get() { curl -s -H "Authorization: Bearer $token" "$base$1"; }
total() { get "$1" | grep -o '"total":[0-9]*' | head -1 | cut -d: -f2; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs; wrk shares them)"
echo "households: $(total '/api/households?page_size=1')"
echo "matches of q=王: $(total '/api/households?page_size=1&q=%E7%8E%8B')"
echo "buildings tree answer: $(get /api/buildings/tree | wc -c) bytes"

for conns in 1 4; do
  harness_wrk "households page 1 (200)" "/api/households?page=1&page_size=200" "$conns" "$secs"
  harness_wrk "households q=王 page 1 (200)" "/api/households?page=1&page_size=200&q=%E7%8E%8B" "$conns" "$secs"
  harness_wrk "households page 90 (200)" "/api/households?page=90&page_size=200" "$conns" "$secs"
  harness_wrk "buildings tree" "/api/buildings/tree" "$conns" "$secs"
done
