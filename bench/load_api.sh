#!/usr/bin/env bash
# Load test of the stand-alone data service on loopback over a temporary SQLite data folder:
# cold start to the first /api/health 200, idle and peak resident memory, and wrk figures
# (requests/s, p50, p99) for GET /api/health and the signed-in GET /api/me at 8 and 64 connections.
#
# Usage: bench/load_api.sh [path/to/vamor-api] [seconds per run]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-release/vamor-api}
secs=${2:-5}
[ -x "$bin" ] || { echo "no vamor-api at $bin (build it first, see the header)" >&2; exit 1; }

. "$here/service_harness.sh"
harness_setup

now_us() { echo $(( $(date +%s%N) / 1000 )); }
# One GET /api/health over bash's /dev/tcp (no process start per probe, so the figure is the service's).
health_ok() {
  ( exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET /api/health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n' >&3
    IFS= read -r line <&3
    [[ $line == *" 200 "* ]] ) 2>/dev/null
}
start_server() {
  "$bin" >"$dir/server.log" 2>&1 &
  pid=$!
}
wait_healthy() {
  for _ in $(seq 1 5000); do
    health_ok && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  done
  echo "server never became healthy" >&2; exit 1
}
stop_server() { kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }
status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs; wrk shares them)"
# First start creates the database (bcrypt of the first administrator); it is not the cold start.
start_server; wait_healthy; stop_server

# Cold start: from spawning the process to the first /api/health 200, probing in a tight loop.
cold_start_ms() {
  python3 - "$bin" "$port" <<'PY'
import socket, subprocess, sys, time
t0 = time.monotonic()
p = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while True:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=2) as s:
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
            if b" 200 " in s.recv(64):
                break
    except OSError:
        if p.poll() is not None:
            sys.exit("vamor-api exited")
        time.sleep(0.0002)
print(round((time.monotonic() - t0) * 1000))
p.terminate()
p.wait()
PY
}
if command -v python3 >/dev/null; then
  echo "cold start to first /api/health 200: $(cold_start_ms) $(cold_start_ms) $(cold_start_ms) ms (three starts)"
else
  t0=$(now_us); start_server; wait_healthy; t1=$(now_us); stop_server
  echo "cold start to first /api/health 200: $(( (t1 - t0) / 1000 )) ms (bash probes; install python3 for a finer figure)"
fi
start_server; wait_healthy
sleep 0.5
echo "idle RSS: $(( $(status_kb VmRSS) / 1024 )) MB"

harness_sign_in
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$base/api/me")" = 200 ] ||
  { echo "/api/me refused the token" >&2; exit 1; }

run() {  # name path connections [lua]
  local name=$1 path=$2 conns=$3 script=${4:-} threads out
  threads=$(( conns < 8 ? conns : 8 ))
  out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency ${script:+-s "$script"} "$base$path")
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | paste -sd';' - || true)
  printf '%-12s %3d conns  %10s req/s  p50 %8s  p99 %8s  %s\n' "$name" "$conns" "$rps" "$p50" "$p99" "$errors"
}

for conns in 8 64; do
  run /api/health /api/health "$conns"
  run /api/me /api/me "$conns" "$lua"
done
echo "peak RSS (VmHWM): $(( $(status_kb VmHWM) / 1024 )) MB"
sleep 6  # kept-alive connections time out
echo "RSS after the load: $(( $(status_kb VmRSS) / 1024 )) MB"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
