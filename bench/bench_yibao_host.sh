#!/usr/bin/env bash
# The medical-insurance browser host against the fixture query site: time from the host's start
# until it shows the query page (goal: under 1.5 s), time of one full capture against the waits the
# capture script prescribes plus 1 s, and the host's resident memory.
#
# Usage: bench/bench_yibao_host.sh [build dir] [rounds]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-3}
xvfb-run -a -s "-screen 0 1366x768x24" python3 "$here/yibao_host_bench.py" "$build/vamor" \
  "$here/../tests/fixtures/yibao_site" "$rounds"
