#!/usr/bin/env bash
# GET /api/health latency of the stand-alone data service while 64 clients misbehave: slow
# header senders, idle kept-alive connections, wrong-password sign-ins (bench/slow_clients.py).
#
# Usage: bench/load_slow_clients.sh [path/to/vamor-api] [seconds per scenario] [clients]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-release/vamor-api}
secs=${2:-10}
clients=${3:-64}
[ -x "$bin" ] || { echo "no vamor-api at $bin (build it first, see the header)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

. "$here/service_harness.sh"
harness_setup
harness_start "$bin"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
python3 "$here/slow_clients.py" "$port" "$secs" "$clients"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
