#!/usr/bin/env bash
# Household and population services on a village of 50,000 residents made by vamor-gen-data: a
# batch move and a batch death registration of 100, a change of head, a split and a merge, p50
# and max per operation, with the data service in the same process on loopback over SQLite.
#
# Usage: bench/bench_population.sh [build dir] [residents] [rounds]
# Build it first:  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_BENCH=ON -DVAMOR_TESTS=OFF
#                  ninja -C build-bench vamor-gen-data bench_population
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
residents=${2:-50000}
rounds=${3:-20}
for b in "$build/vamor-gen-data" "$build/bench/bench_population"; do
  [ -x "$b" ] || { echo "no $b (build it first, see the header)" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/vamor-population-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
export VAMOR_DATA_DIR="$dir" VAMOR_CONFIG_DIR="$dir/config"
export VAMOR_ADMIN_PASSWORD="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
unset VAMOR_JWT_SECRET
"$build/vamor-gen-data" --sqlite "$dir/vamor.db" --residents "$residents"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
"$build/bench/bench_population" "$dir/vamor.db" "$rounds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
