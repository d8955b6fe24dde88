#!/usr/bin/env bash
# Cost of `locate` (the page that holds a record, asked for after a save) against a plain page of
# the same list, through the real stand-alone data service: wrk p50/p99 and requests/s over
# 50,000 residents made by vamor-gen-data (and as many veterans, one per resident), page size 200
# as the desktop asks, one client, MariaDB without its query cache (see below;
# VAMOR_BENCH_QUERY_CACHE=on measures with it). Each list kind locates a record four fifths down
# its list, plain and under a filter; "page N" is the same page asked for without locate. SQLite
# and MariaDB side by side (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_locate.sh [build dir] [seconds per run] [residents]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# A record is located right after it was saved, when the write has emptied MariaDB's query cache
# of the list's statements: measured without the cache, or it would answer every repeated run.
export VAMOR_BENCH_QUERY_CACHE=${VAMOR_BENCH_QUERY_CACHE:-off}
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build}
secs=${2:-3}
residents=${3:-50000}
size=200
get() { curl -s -H "Authorization: Bearer $token" "$base$1"; }
# The id of the record four fifths down the list `path` (a query string follows "?").
record_at() {
  local n
  n=$(get "$1&page_size=1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["total"])')
  get "$1&page_size=1&page=$(( n * 4 / 5 + 1 ))" | python3 -c 'import json,sys; print(json.load(sys.stdin)["items"][0]["id"])'
}
# The page of `size` that `locate` answers for `path`.
located_page() {
  get "$1&page_size=$size&locate=$2" | python3 -c 'import json,sys; a=json.load(sys.stdin); print(a["page"] if a.get("located") else "?")'
}

lists=(
  "residents|/api/residents?life_status=%E5%9C%A8%E4%B8%96"
  "residents group 5|/api/residents?group_id=5"
  "residents q=王|/api/residents?q=%E7%8E%8B"
  "residents age 18-60|/api/residents?age_min=18&age_max=60"
  "households|/api/households?q="
  "households q=王|/api/households?q=%E7%8E%8B"
  "households group 5|/api/households?group_id=5"
  "houses|/api/houses?q="
  "houses building 3组|/api/houses?building=3%E7%BB%84"
  "veterans|/api/veterans?q="
  "veterans q=王|/api/veterans?q=%E7%8E%8B"
)
for backend in $backends; do
  harness_use "$backend"
  harness_fill "$build" "$residents"
  veterans="INSERT INTO veterans(resident_id, name, id_card, phone, gender, service_status)
            SELECT id, name, id_card, phone, gender, '退役军人' FROM residents"
  if [ "$backend" = sqlite ]; then sqlite3 "$VAMOR_SQLITE_PATH" "$veterans"; else harness_mysql "$VAMOR_DB_NAME" -e "$veterans"; fi
  harness_start "$build/vamor-api"
  harness_sign_in
  for l in "${lists[@]}"; do
    name=${l%%|*} path=${l#*|}
    id=$(record_at "$path")
    page=$(located_page "$path" "$id")
    echo "$backend $name: record $id on page $page"
    [ "$page" != "?" ] || { echo "locate did not find record $id in $path" >&2; exit 1; }
    harness_wrk "$name page 1" "$path&page_size=$size" 1 "$secs"
    harness_wrk "$name page $page" "$path&page_size=$size&page=$page" 1 "$secs"
    harness_wrk "$name locate" "$path&page_size=$size&locate=$id" 1 "$secs"
  done
  harness_stop
done
harness_table
