#!/usr/bin/env bash
# Resident card, click to first render, on a village of 50,000 residents made by vamor-gen-data, with
# the data service in the same process on loopback (Release build, Xvfb).
#
# Usage: bench/bench_resident_card.sh [build dir] [residents] [cards]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
cards=${3:-20}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_resident_card
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/bench_resident_card" "$dir/vamor.db" "$cards"
