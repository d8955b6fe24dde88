#!/usr/bin/env bash
# Speed of the village-affairs answers through the real stand-alone data service: the register
# made by vamor-gen-data (50,000 residents by default) with a village's affairs added — 12 grids
# over the 12 buildings, about 6,000 visits of the last half year (older follow-ups overdue), about
# 300 disputes, 30 notices, deaths and moves in the change history. wrk p50/p99 with one client for
# the workbench, the dashboard, the analytics screen and the population statistics (each one
# request of the desktop), and the duplicate scan and the data checkup; SQLite and MariaDB side by
# side (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_village_affairs.sh [build dir] [seconds per run] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
. "$here/village_affairs_sql.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}

for backend in $backends; do
  harness_use "$backend"
  harness_fill "$build" "${3:-50000}"
  affairs_sql >"$dir/affairs.sql"
  if [ "$backend" = sqlite ]; then
    sqlite3 "$VAMOR_SQLITE_PATH" <"$dir/affairs.sql"
  else
    harness_mysql "$VAMOR_DB_NAME" <"$dir/affairs.sql"
  fi
  harness_start "$build/vamor-api"
  harness_sign_in
  for path in /api/workbench /api/dashboard /api/screen /api/stats /api/quality/duplicates /api/quality/checkup; do
    echo "$backend $path: $(curl -s -H "Authorization: Bearer $token" "$base$path" | head -c 160)…"
    harness_wrk "$path" "$path" 1 "$secs"
  done
  harness_stop
done
harness_table
