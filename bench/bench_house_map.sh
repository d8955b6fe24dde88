#!/usr/bin/env bash
# The house map on a village of 50,000 residents (about 16,665 houses) made by vamor-gen-data:
# window usable, list filled, filter answers, the longest Tk event and the memory after twenty
# more openings; data service in the same process on loopback, tiles from a local server
# (Release build, Xvfb).
#
# Usage: bench/bench_house_map.sh [build dir] [residents] [rounds]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
rounds=${3:-20}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_house_map
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" "$build/bench/bench_house_map" "$dir/vamor.db" "$rounds"
