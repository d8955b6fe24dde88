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
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}

# The affairs as SQL both backends run: dates are written out, rows are chosen by id arithmetic.
affairs_sql() {
  local k days=()
  for k in $(seq -30 180); do days[$((k + 30))]=$(date -d "$k days ago" +%F); done
  day() { echo "${days[$(($1 + 30))]}"; }
  for k in $(seq 1 12); do
    echo "INSERT INTO grids(name, code, buildings) VALUES('第${k}网格', '$k', '${k}组');"
    echo "INSERT INTO grid_buildings(grid_id, building) SELECT MAX(id), '${k}组' FROM grids;"
  done
  echo "INSERT INTO grid_staff(grid_id, user_id) SELECT id, 1 FROM grids WHERE id <= 3;"
  for k in $(seq 0 179); do
    echo "INSERT INTO visit_records(household_id, visit_date, visit_type, reason, next_follow_date, staff_name)" \
      "SELECT id, '$(day "$k")', '入户走访', '例行走访', CASE WHEN id % 7 = 0 THEN '$(day $((k - 14)))' END, '网格员'" \
      "FROM households WHERE id % 500 = $k;"
  done
  echo "INSERT INTO disputes(title, status, household_id, occur_date, handler_name) SELECT '邻里纠纷'," \
    "CASE id % 3 WHEN 0 THEN '待处理' WHEN 1 THEN '处理中' ELSE '已办结' END, id, '$(day 20)', '调解员'" \
    "FROM households WHERE id % 55 = 1;"
  for k in $(seq 1 30); do
    echo "INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES('通知${k}', '请各户注意第${k}项事务。', $((k % 10 == 0)), $((k % 7 != 0)), 1);"
  done
  echo "UPDATE residents SET life_status='去世', death_date=CASE id % 3 WHEN 0 THEN '$(day 10)' WHEN 1 THEN '$(day 50)'" \
    "ELSE NULL END WHERE id % 101 = 0;"
  echo "INSERT INTO change_logs(entity_type, entity_id, action, created_at) SELECT 'resident', id, 'decease'," \
    "'$(day 40) 09:00:00' FROM residents WHERE id % 101 = 0;"
  for k in $(seq 0 5 175); do
    echo "INSERT INTO change_logs(entity_type, entity_id, action, created_at) SELECT 'resident', id," \
      "CASE WHEN id % 2 = 0 THEN 'move_in' ELSE 'move_out' END, '$(day "$k") 10:00:00' FROM residents WHERE id % 900 = $k;"
  done
}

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
