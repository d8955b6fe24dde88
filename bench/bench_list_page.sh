#!/usr/bin/env bash
# Tab click to the first 200 residents drawn, on a village of 50,000 residents made by
# vamor-gen-data, with the data service in the same process on loopback (Release build, Xvfb).
#
# Usage: bench/bench_list_page.sh [build dir] [residents] [switches]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
switches=${3:-20}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_list_page
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/bench_list_page" "$dir/vamor.db" "$switches"
