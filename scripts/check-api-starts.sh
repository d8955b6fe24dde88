#!/usr/bin/env bash
# Starts the given vamor-api over a fresh data folder on a free loopback port and waits until it
# answers /api/health; fails when it does not within 60 s. Usage: check-api-starts.sh path/to/vamor-api
set -euo pipefail
bin=$1
home=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VAMOR_DATA_DIR="$home/data" VAMOR_CONFIG_DIR="$home/config" VAMOR_DB_MODE=sqlite \
  VAMOR_BIND_HOST=127.0.0.1 VAMOR_LOCAL_PORT="$port" "$bin" >"$home/api.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 600); do
  if curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1; then
    echo "check-api-starts: $bin answers /api/health on port $port"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "check-api-starts: $bin did not answer /api/health; its output:" >&2
cat "$home/api.log" >&2
exit 1
