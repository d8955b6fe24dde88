#!/usr/bin/env bash
# The administration pages on a village of 50,000 residents made by vamor-gen-data, the data
# service in the same process on loopback (Release build, Xvfb):
#   - settings: 村名设置, 界面风格, 更新记录 and 查看更多, the update check against a publisher on
#     loopback and the download of its 200 MB package (bench_settings_pages; the package goes to a
#     cache folder inside the bench's temporary folder and is never started);
#   - security: 操作日志, 账号权限 and 安全备份 with an operation log of one entry per resident, and
#     the backup, restore, clearing and sealing runs (bench_admin_pages; it ends by clearing the
#     database, so it runs last). The database is this PC's file (VAMOR_SQLITE_PATH), which the
#     sealing works on.
#
# Usage: bench/bench_admin_pages.sh [build dir] [residents] [runs] [all|settings|security]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
runs=${3:-10}
part=${4:-all}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_admin_pages
sqlite3 "$dir/vamor.db" "INSERT INTO op_logs(user_id, action, target_type, target_id, detail, created_at)
  SELECT 1, CASE id % 4 WHEN 0 THEN 'create' WHEN 1 THEN 'update' WHEN 2 THEN 'delete' ELSE 'login' END, 'resident', id,
  '居民 ' || name, datetime('now', '-' || (id % 400) || ' days') FROM residents;"
mkdir -p "$dir/out" "$dir/cache" "$dir/bin"
export VAMOR_SQLITE_PATH="$dir/vamor.db" XDG_CACHE_HOME="$dir/cache"
# Nothing is handed to the desktop: an xdg-open that only notes its argument.
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$dir" > "$dir/bin/xdg-open"
chmod +x "$dir/bin/xdg-open"
export PATH="$dir/bin:$PATH"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
screen="-screen 0 1366x768x24"
if [ "$part" = all ] || [ "$part" = settings ]; then
  [ -x "$build/bench/bench_settings_pages" ] || { echo "no $build/bench/bench_settings_pages (build it first)" >&2; exit 1; }
  xvfb-run -a -s "$screen" "$build/bench/bench_settings_pages" "$dir/vamor.db" "$runs"
  [ ! -s "$dir/opened.txt" ] || { echo "a package was handed to xdg-open:"; cat "$dir/opened.txt"; }
fi
if [ "$part" = all ] || [ "$part" = security ]; then
  xvfb-run -a -s "$screen" "$build/bench/bench_admin_pages" "$dir/vamor.db" "$dir/out" "$runs"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
