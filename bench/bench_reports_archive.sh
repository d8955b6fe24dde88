#!/usr/bin/env bash
# Speed of the population report and of the attachment image search through the real stand-alone
# data service: the register made by vamor-gen-data (50,000 residents by default) with 12 grids
# over its buildings and 2,000 attachments (1,000 of residents, 500 of households, 250 each of
# visits and houses; photos, scans by name only and PDFs). wrk p50/p99 with one client for the
# population report by building and by grid, the image search's first page unfiltered, by a
# surname, by part of a file name and by category, and the certificate archive; SQLite and
# MariaDB side by side (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_reports_archive.sh [build dir] [seconds per run] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
secs=${2:-5}

# Grids and attachments as SQL both backends run; rows are chosen by id arithmetic.
village_sql() {
  local k
  for k in $(seq 1 12); do
    echo "INSERT INTO grids(name, code) VALUES('第${k}网格', '$k');"
    echo "INSERT INTO grid_buildings(grid_id, building) SELECT MAX(id), '${k}组' FROM grids;"
  done
  local cols="INSERT INTO attachments(entity_type, entity_id, category, file_name, stored_name, mime_type, file_size, remark)"
  local kinds="CASE id % 4 WHEN 0 THEN '身份证' WHEN 1 THEN '户口本' WHEN 2 THEN '人像照' ELSE '残疾证' END"
  local files="CASE id % 3 WHEN 0 THEN 'IMG_0001.JPG' WHEN 1 THEN 'scan.pdf' ELSE 'photo.png' END"
  local types="CASE id % 3 WHEN 0 THEN '' WHEN 1 THEN 'application/pdf' ELSE 'image/png' END"
  echo "$cols SELECT 'resident', id, $kinds, $files, 'stored.bin', $types, 1000, '' FROM residents WHERE id % 50 = 0;"
  echo "$cols SELECT 'household', household_id, $kinds, $files, 'stored.bin', $types, 1000, '户档' FROM residents WHERE id % 100 = 1;"
  echo "$cols SELECT 'visit', id, '现场拍照', 'site.jpg', 'stored.bin', 'image/jpeg', 1000, '走访' FROM residents WHERE id % 200 = 2;"
  echo "$cols SELECT 'house', id, '其他', 'door.jpg', 'stored.bin', 'image/jpeg', 1000, '门牌' FROM residents WHERE id % 200 = 3;"
}

for backend in $backends; do
  harness_use "$backend"
  harness_fill "$build" "${3:-50000}"
  village_sql >"$dir/village.sql"
  if [ "$backend" = sqlite ]; then
    sqlite3 "$VAMOR_SQLITE_PATH" <"$dir/village.sql"
  else
    harness_mysql "$VAMOR_DB_NAME" <"$dir/village.sql"
  fi
  harness_start "$build/vamor-api"
  harness_sign_in
  auth=(-H "Authorization: Bearer $token")
  echo "$backend attachments: $(curl -s "${auth[@]}" "$base/api/cert-archive?page_size=1" | grep -o '"total":[0-9]*') in the archive," \
    "$(curl -s "${auth[@]}" "$base/api/images/search?page_size=1" | grep -o '"total":[0-9]*') images"
  echo "$backend population report: $(curl -s -o /dev/null -w '%{http_code} %{size_download} bytes' "${auth[@]}" \
    "$base/api/reports/population?group_by=grid")"
  harness_wrk "population report by building" "/api/reports/population" 1 "$secs"
  harness_wrk "population report by grid" "/api/reports/population?group_by=grid" 1 "$secs"
  harness_wrk "image search, first page" "/api/images/search" 1 "$secs"
  harness_wrk "image search, surname 王" "/api/images/search?q=%E7%8E%8B" 1 "$secs"
  harness_wrk "image search, file name IMG" "/api/images/search?q=IMG&page_size=100" 1 "$secs"
  harness_wrk "image search, category 身份证" "/api/images/search?category=%E8%BA%AB%E4%BB%BD%E8%AF%81" 1 "$secs"
  harness_wrk "certificate archive, first page" "/api/cert-archive" 1 "$secs"
  harness_stop
done
harness_table
echo "targets: population report of 50,000 residents under 1 s; image search over 2,000 attachments under 1 s"
