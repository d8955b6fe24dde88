#!/usr/bin/env bash
# The village affairs pages on a village of 50,000 residents made by vamor-gen-data, with 40 open
# disputes (to-dos), 100 notices and 5 grids added, the data service in the same process on
# loopback (Release build, Xvfb): sign-in to the painted home page, 刷新 of the workbench and of
# the dashboard, the scans to their last row, and what repeated refreshes leave behind.
#
# Usage: bench/bench_workbench.sh [build dir] [residents] [sign-ins]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
sign_ins=${3:-10}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_workbench
{
  for k in $(seq 1 40); do
    echo "INSERT INTO disputes(title, status, household_id) VALUES('邻里纠纷${k}', '待处理', $((k * 97)));"
  done
  for k in $(seq 1 100); do
    echo "INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES('通知${k}', '请各户注意第${k}项事务。', $((k % 25 == 0)), 1, 1);"
  done
  for k in $(seq 1 5); do
    echo "INSERT INTO grids(name, code, buildings) VALUES('第${k}网格', '$k', '${k}组');"
    echo "INSERT INTO grid_buildings(grid_id, building) SELECT MAX(id), '${k}组' FROM grids;"
  done
} | sqlite3 "$dir/vamor.db"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" "$build/bench/bench_workbench" "$dir/vamor.db" "$sign_ins"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
