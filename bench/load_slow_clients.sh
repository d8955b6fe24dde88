#!/usr/bin/env bash
# GET /api/health latency of the stand-alone data service while 64 clients misbehave: slow
# header senders, idle kept-alive connections, wrong-password sign-ins (bench/slow_clients.py);
# per backend (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/load_slow_clients.sh [path/to/vamor-api] [seconds per scenario] [clients]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
bin=${1:-$here/../build-release/vamor-api}
secs=${2:-10}
clients=${3:-64}
[ -x "$bin" ] || { echo "no vamor-api at $bin (build it first, see the header)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

for backend in $backends; do
  harness_use "$backend"
  harness_start "$bin"
  echo "== $backend"
  python3 "$here/slow_clients.py" "$port" "$secs" "$clients"
  harness_stop
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
