#!/usr/bin/env bash
# Household and population services on a village of 50,000 residents made by vamor-gen-data: a
# batch move and a batch death registration of 100, a change of head, a split and a merge, p50
# and max per operation, with the data service in the same process on loopback over SQLite.
#
# Usage: bench/bench_population.sh [build dir] [residents] [rounds]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
rounds=${3:-20}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_population
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
"$build/bench/bench_population" "$dir/vamor.db" "$rounds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
