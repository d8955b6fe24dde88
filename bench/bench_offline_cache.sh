#!/usr/bin/env bash
# The offline resident cache on a village of 50,000 residents made by vamor-gen-data, with the
# data service in the same process on loopback (Release build, Xvfb): the first sync pass into an
# empty cache (goal: under 10 s, the Tk event loop never held more than 50 ms at a time while it
# runs) and searches answered from the cache with the service stopped (goal: under 100 ms).
#
# Usage: bench/bench_offline_cache.sh [build dir] [residents]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_offline_cache
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/bench_offline_cache" "$dir/vamor.db"
