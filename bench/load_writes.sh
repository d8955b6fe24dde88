#!/usr/bin/env bash
# Writes under load: wrk at 64 connections against the stand-alone data service over a register
# made by vamor-gen-data, per backend (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh):
#   writes   new households and new residents, alternately (every request a write)
#   mixed    three residents-list pages for every write
# Prints requests/s, p50, p99 and the slowest request of each run.
#
# Usage: bench/load_writes.sh [build dir] [seconds per run] [residents] [connections]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-30}
residents=${3:-50000}
conns=${4:-64}

# Every thread numbers its own households, so that no two writes collide on a household number.
script() {  # reads-per-write
  cat <<LUA
local token = "$token"
local reads = $1
local n = 0
local counter = 0
function setup(thread) counter = counter + 1; thread:set("id", counter) end
local headers = {["Authorization"] = "Bearer " .. token, ["Content-Type"] = "application/json"}
request = function()
  n = n + 1
  local slot = n % (reads + 1)
  if slot ~= 0 then
    return wrk.format("GET", "/api/residents?page=" .. (n % 50 + 1) .. "&page_size=20", headers)
  end
  if math.floor(n / (reads + 1)) % 2 == 0 then
    return wrk.format("POST", "/api/households", headers,
      string.format('{"household_no":"W%d-%d-%d","head_name":"压测户%d"}', id or 0, n, os.time(), n))
  end
  return wrk.format("POST", "/api/residents", headers, string.format('{"name":"压测%d","gender":"男"}', n))
end
LUA
}

run() {  # name reads-per-write
  local out
  script "$2" >"$dir/writes.lua"
  out=$(wrk -t8 -c"$conns" -d"${secs}s" --timeout 30s --latency -s "$dir/writes.lua" "$base")
  printf '%-7s %-7s %2d conns  %9s req/s  p50 %8s  p99 %8s  max %8s  %s\n' "$backend" "$1" "$conns" \
    "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")" "$(awk '$1 == "50%" { print $2 }' <<<"$out")" \
    "$(awk '$1 == "99%" { print $2 }' <<<"$out")" "$(awk '$1 == "Latency" { print $4 }' <<<"$out")" \
    "$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | paste -sd';' - || true)"
}

for backend in $backends; do
  harness_generated "$backend" "$build" "$residents"
  run writes 0
  run mixed 3
  harness_stop
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
