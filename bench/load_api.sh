#!/usr/bin/env bash
# Load test of the stand-alone data service on loopback: cold start to the first /api/health 200,
# idle and peak resident memory, and wrk figures (requests/s, p50, p99) for GET /api/health and the
# signed-in GET /api/me at 8 and 64 connections; SQLite and MariaDB side by side
# (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/load_api.sh [path/to/vamor-api] [seconds per run]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
bin=${1:-$here/../build-release/vamor-api}
secs=${2:-5}
[ -x "$bin" ] || { echo "no vamor-api at $bin (build it first, see the header)" >&2; exit 1; }

# One GET /api/health over bash's /dev/tcp (no process start per probe, so the figure is the service's).
health_ok() {
  ( exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET /api/health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n' >&3
    IFS= read -r line <&3
    [[ $line == *" 200 "* ]] ) 2>/dev/null
}
start_server() {
  "$bin" >"$dir/server-$backend.log" 2>&1 &
  pid=$!
}
wait_healthy() {
  for _ in $(seq 1 5000); do
    health_ok && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$dir/server-$backend.log" >&2; exit 1; }
  done
  echo "server never became healthy" >&2; exit 1
}
status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }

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

for backend in $backends; do
  harness_use "$backend"
  # The first start makes the database or the first administrator (bcrypt); it is not the cold start.
  start_server; wait_healthy; harness_stop
  if command -v python3 >/dev/null; then
    echo "$backend cold start to first /api/health 200: $(cold_start_ms) $(cold_start_ms) $(cold_start_ms) ms (three starts)"
  else
    t0=$(date +%s%N); start_server; wait_healthy; t1=$(date +%s%N); harness_stop
    echo "$backend cold start to first /api/health 200: $(( (t1 - t0) / 1000000 )) ms (bash probes; install python3 for a finer figure)"
  fi
  start_server; wait_healthy
  sleep 0.5
  echo "$backend idle RSS: $(( $(status_kb VmRSS) / 1024 )) MB"
  harness_sign_in
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$base/api/me")" = 200 ] ||
    { echo "/api/me refused the token" >&2; exit 1; }
  for conns in 8 64; do
    harness_wrk /api/health /api/health "$conns" "$secs" 8 -
    harness_wrk /api/me /api/me "$conns" "$secs" 8
  done
  echo "$backend peak RSS (VmHWM): $(( $(status_kb VmHWM) / 1024 )) MB"
  sleep 6  # kept-alive connections time out
  echo "$backend RSS after the load: $(( $(status_kb VmRSS) / 1024 )) MB"
  harness_stop
done
harness_table
