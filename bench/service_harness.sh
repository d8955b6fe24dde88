# Sourced by the bench scripts: the stand-alone data service on loopback over a temporary SQLite
# data folder, a signed-in administrator and one wrk row per measured path.
#
#   . "$here/service_harness.sh"
#   harness_setup            # $dir, $port, $base and the environment of the service
#   "$gen" --sqlite "$dir/vamor.db" …   # optional: fill the database first
#   harness_start "$bin"     # starts the service, waits for /api/health 200
#   harness_sign_in          # $token and $lua (the wrk script sending it)
#   harness_wrk NAME PATH CONNECTIONS SECONDS
# or, for a database filled by vamor-gen-data, the four steps in one:
#   harness_generated BUILD_DIR RESIDENTS
# The service is stopped and the folder removed when the script exits.

harness_free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$(( 20000 + RANDOM % 20000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  echo 28091
}

harness_cleanup() {
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}

harness_setup() {
  command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
  dir=$(mktemp -d /tmp/vamor-bench.XXXXXX)
  pid=""
  trap harness_cleanup EXIT
  port=$(harness_free_port)
  base="http://127.0.0.1:$port"
  export VAMOR_DATA_DIR="$dir" VAMOR_DB_MODE=sqlite VAMOR_SQLITE_PATH="$dir/vamor.db"
  export VAMOR_BIND_HOST=127.0.0.1 VAMOR_LOCAL_PORT="$port"
  export VAMOR_ADMIN_PASSWORD="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  unset VAMOR_JWT_SECRET
}

harness_start() {
  "$1" >"$dir/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 5000); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$base/api/health" 2>/dev/null || true)" = 200 ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  done
  echo "server never became healthy" >&2
  exit 1
}

harness_sign_in() {
  token=$(curl -s -X POST "$base/api/login" -H 'Content-Type: application/json' \
    -d "{\"username\":\"admin\",\"password\":\"$VAMOR_ADMIN_PASSWORD\"}" | grep -o '"token":"[^"]*"' | cut -d'"' -f4)
  [ -n "$token" ] || { echo "sign-in failed" >&2; exit 1; }
  lua="$dir/auth.lua"
  printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$token" >"$lua"
}

harness_wrk() {  # name path connections seconds
  local name=$1 path=$2 conns=$3 secs=$4 out rps p50 p99 errors
  out=$(wrk -t"$conns" -c"$conns" -d"${secs}s" --latency -s "$lua" "$base$path")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | paste -sd';' - || true)
  printf '%-34s %2d conns  %9s req/s  p50 %8s  p99 %8s  %s\n' "$name" "$conns" "$rps" "$p50" "$p99" "$errors"
}

harness_generated() {  # build-dir residents
  local build=$1 residents=$2 b
  for b in "$build/vamor-api" "$build/vamor-gen-data"; do
    [ -x "$b" ] || { echo "no $b (build it first, see the header)" >&2; exit 1; }
  done
  harness_setup
  "$build/vamor-gen-data" --sqlite "$dir/vamor.db" --residents "$residents"
  harness_start "$build/vamor-api"
  harness_sign_in
}
