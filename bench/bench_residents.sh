#!/usr/bin/env bash
# Speed of GET /api/residents through the real stand-alone data service: wrk p50/p99 and
# requests/s over 50,000 residents made by vamor-gen-data, page size 200, with 1 and 16 clients:
# no filter, a group, a search text, an age range and a late page. SQLite and MariaDB side by side
# (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_residents.sh [build dir] [seconds per run] [residents]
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
  "no filter|/api/residents?page_size=200"
  "group 5|/api/residents?page_size=200&group_id=5"
  "q=王|/api/residents?page_size=200&q=%E7%8E%8B"
  "age 18-60|/api/residents?page_size=200&age_min=18&age_max=60"
  "no filter, page 200|/api/residents?page_size=200&page=200"
)
for backend in $backends; do
  harness_generated "$backend" "$build" "${3:-50000}"
  for p in "${paths[@]}"; do echo "$backend total for ${p%%|*}: $(total "${p#*|}")"; done
  for conns in 1 16; do
    for p in "${paths[@]}"; do harness_wrk "${p%%|*}" "${p#*|}" "$conns" "$secs"; done
  done
  harness_stop
done
harness_table
