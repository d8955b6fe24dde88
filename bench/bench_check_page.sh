#!/usr/bin/env bash
# The medical-insurance check page (湘医保核对) on a village of 50,000 residents made by
# vamor-gen-data, 5,000 of them with stored results (the program stores them through the service
# first); the data service in the same process on loopback (Release build, Xvfb).
#
# Usage: bench/bench_check_page.sh [build dir] [residents] [runs]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_check_page
mkdir -p "$dir/out"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" ${BENCH_WRAP:-} "$build/bench/bench_check_page" "$dir/vamor.db" "$dir/out" "${3:-5}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
