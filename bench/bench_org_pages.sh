#!/usr/bin/env bash
# The organisation pages (党建, the four team rosters, 网格管理, 调解诉求) on a village of 50,000
# residents made by vamor-gen-data with the village-affairs bench's grids, visits and disputes; the
# program adds the party branches, members, awards and team members through the service. The data
# service in the same process on loopback (Release build, Xvfb).
#
# Usage: bench/bench_org_pages.sh [build dir] [residents] [runs] [dialog rounds]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
. "$here/generated_village.sh"
. "$here/village_affairs_sql.sh"
village_make "$build" "$residents" bench_org_pages
affairs_sql | sqlite3 "$dir/vamor.db"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" "$build/bench/bench_org_pages" "$dir/vamor.db" "${3:-10}" "${4:-100}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
