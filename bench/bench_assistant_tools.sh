#!/usr/bin/env bash
# Speed of the assistant tools' heavy routes through the real stand-alone data service, over the
# register made by vamor-gen-data (50,000 residents by default): the farm import of 10,000 plots
# from a workbook (all new) and then from a GBK CSV file (all updated), the planter fill of every
# group, the farm reports (wrk p50/p99 with one client), and the one-card sync from every living
# resident (first run: every card created; second run: every card found). SQLite and MariaDB side
# by side (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_assistant_tools.sh [build dir] [seconds per run] [residents] [plots]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}
residents=${3:-50000}
plots=${4:-10000}

/usr/bin/python3 "$here/farm_files.py" "$plots" "$dir/plots.xlsx" "$dir/plots.csv"

# One timed POST; prints the seconds and the answer.
timed_post() {  # name path [curl arguments…]
  local name=$1 path=$2 out
  shift 2
  out=$(curl -s -w '\n%{http_code} %{time_total}' -X POST -H "Authorization: Bearer $token" "$@" "$base$path")
  printf '%-7s %-40s %s s  (HTTP %s) %s\n' "$backend" "$name" "$(tail -n1 <<<"$out" | cut -d' ' -f2)" \
    "$(tail -n1 <<<"$out" | cut -d' ' -f1)" "$(head -n1 <<<"$out" | cut -c1-90)"
}

for backend in $backends; do
  harness_generated "$backend" "$build" "$residents"
  timed_post "farm import, $plots rows xlsx (new)" /api/farm/import -F "file=@$dir/plots.xlsx"
  timed_post "farm import, $plots rows CSV GBK (update)" /api/farm/import -F "file=@$dir/plots.csv"
  for g in $(seq 1 20); do
    curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
      -d "{\"group_name\":\"$g\"}" "$base/api/farm/fill-planters"
    curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
      -d "{\"group_name\":\"$g\",\"crop\":\"$([ $((g % 2)) = 0 ] && echo early_rice || echo middle_rice)\"}" \
      "$base/api/farm/fill-crops-group"
  done
  harness_wrk "farm summary by village and group" "/api/farm/summary/village-group" 1 "$secs"
  harness_wrk "farm dashboard" "/api/farm/dashboard" 1 "$secs"
  harness_wrk "farm summary by planter" "/api/farm/summary/planters" 1 "$secs"
  harness_wrk "farm plots of one group" "/api/farm/plots?group_name=7" 1 "$secs"
  timed_post "one-card sync from residents (creates)" /api/head-cards/sync-from-residents -H 'Content-Type: application/json' -d '{}'
  timed_post "one-card sync from residents (finds)" /api/head-cards/sync-from-residents -H 'Content-Type: application/json' -d '{}'
  harness_wrk "one-card list, first page" "/api/head-cards" 1 "$secs"
  harness_stop
done
harness_table
echo "targets: farm import of 10,000 rows (xlsx and CSV) under 3 s; farm summary under 200 ms;" \
  "one-card sync from 50,000 residents under 2 s"
