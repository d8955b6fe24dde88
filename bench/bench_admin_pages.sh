#!/usr/bin/env bash
# The administration pages (操作日志, 账号权限, 安全备份) and the backup, restore, clearing and
# sealing runs on a village of 50,000 residents made by vamor-gen-data, with an operation log of
# one entry per resident; the data service in the same process on loopback (Release build, Xvfb).
# The database is this PC's file (VAMOR_SQLITE_PATH), which the sealing works on.
#
# Usage: bench/bench_admin_pages.sh [build dir] [residents] [runs]
# Build it first:  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_BENCH=ON -DVAMOR_TESTS=OFF
#                  ninja -C build-bench vamor-gen-data bench_admin_pages
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
residents=${2:-50000}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_admin_pages
sqlite3 "$dir/vamor.db" "INSERT INTO op_logs(user_id, action, target_type, target_id, detail, created_at)
  SELECT 1, CASE id % 4 WHEN 0 THEN 'create' WHEN 1 THEN 'update' WHEN 2 THEN 'delete' ELSE 'login' END, 'resident', id,
  '居民 ' || name, datetime('now', '-' || (id % 400) || ' days') FROM residents;"
mkdir -p "$dir/out"
export VAMOR_SQLITE_PATH="$dir/vamor.db"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" "$build/bench/bench_admin_pages" "$dir/vamor.db" "$dir/out" "${3:-10}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
