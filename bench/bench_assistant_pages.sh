#!/usr/bin/env bash
# The pages 一卡通, 种田补贴助手 and Vamor账本 on a village of 50,000 residents made by
# vamor-gen-data (the program syncs the one-card rows, imports one plot per household, splits every
# third and stores the ledger rows through the service first); the data service in the same process
# on loopback (Release build, Xvfb).
#
# Usage: bench/bench_assistant_pages.sh [build dir] [residents] [runs] [ledger rows]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_assistant_pages
mkdir -p "$dir/out"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" ${BENCH_WRAP:-} "$build/bench/bench_assistant_pages" "$dir/vamor.db" "$dir/out" "${3:-5}" "${4:-5000}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
