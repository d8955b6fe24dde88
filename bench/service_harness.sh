# Sourced by the bench scripts: the stand-alone data service on loopback over a temporary SQLite
# file or a MariaDB database, a signed-in administrator, wrk figures per measured path, and one
# table that puts the backends side by side.
#
# The backend is a setting: VAMOR_BENCH_BACKENDS="sqlite mysql" (the default), "sqlite" or
# "mysql". MariaDB is a private server started for the run by tests/with_mariadb.sh (128 MB buffer
# pool, loopback only, the query cache on as the README sets it up; VAMOR_BENCH_QUERY_CACHE=off
# starts it without); harness_init runs the script again under it when MariaDB is wanted.
# Each run also prints the CPU time per request of the service and, on MariaDB, of its server.
#
#   . "$here/service_harness.sh"
#   harness_init "$0" "$@"                 # right after sourcing
#   for backend in $backends; do
#     harness_generated "$backend" BUILD_DIR RESIDENTS   # fill a register, start, sign in
#     harness_wrk NAME PATH CONNECTIONS SECONDS [THREADS]
#     harness_stop
#   done
#   harness_table                          # every figure, SQLite and MariaDB side by side
# or the steps one by one: harness_use BACKEND, harness_fill BUILD_DIR RESIDENTS,
# harness_start BINARY, harness_sign_in. The service is stopped and the folder removed at exit;
# the MariaDB server goes with the run.

harness_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

harness_free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$(( 20000 + RANDOM % 20000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  echo 28091
}

harness_cleanup() {
  harness_stop
  rm -rf "$dir"
}

harness_init() {  # script arguments…
  backends=${VAMOR_BENCH_BACKENDS:-sqlite mysql}
  local b
  for b in $backends; do
    case $b in sqlite|mysql) ;; *) echo "VAMOR_BENCH_BACKENDS: no backend \"$b\" (sqlite, mysql)" >&2; exit 2 ;; esac
  done
  if [[ " $backends " == *" mysql "* ]] && [ -z "${VAMOR_TEST_MYSQL_PORT:-}" ]; then
    command -v mariadbd >/dev/null || { echo "mariadbd is missing (apt-get install mariadb-server)" >&2; exit 1; }
    exec bash "$harness_root/tests/with_mariadb.sh" bash "$@"
  fi
  command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
  dir=$(mktemp -d /tmp/vamor-bench.XXXXXX)
  pid=""
  trap harness_cleanup EXIT
  export VAMOR_ADMIN_PASSWORD="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  unset VAMOR_JWT_SECRET
  declare -gA harness_figures=()
  harness_rows=()
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs; wrk and the servers share them)"
  if [[ " $backends " == *" mysql "* ]]; then
    echo "MariaDB query cache: $(harness_mysql -N -e "SELECT IF(@@query_cache_type = 'OFF' OR @@query_cache_size = 0, 'off', CONCAT('on, ', @@query_cache_size DIV 1048576, ' MB'))")"
  fi
}

harness_mysql() {  # mariadb client arguments…
  MYSQL_PWD="$VAMOR_TEST_MYSQL_PASSWORD" mariadb --no-defaults --socket="$VAMOR_TEST_MYSQL_SOCKET" \
    -u"$VAMOR_TEST_MYSQL_USER" "$@"
}

# The environment of the service for BACKEND, with an empty database: a new SQLite path, or a new
# MariaDB database made from the base schema with the MySQL tools, as the README shows.
harness_use() {  # backend
  backend=$1
  port=$(harness_free_port)
  base="http://127.0.0.1:$port"
  export VAMOR_DATA_DIR="$dir/$backend"
  export VAMOR_BIND_HOST=127.0.0.1 VAMOR_LOCAL_PORT="$port"
  mkdir -p "$VAMOR_DATA_DIR"
  if [ "$backend" = sqlite ]; then
    export VAMOR_DB_MODE=sqlite VAMOR_SQLITE_PATH="$VAMOR_DATA_DIR/vamor.db"
    unset VAMOR_DB_HOST VAMOR_DB_PORT VAMOR_DB_USER VAMOR_DB_PASSWORD VAMOR_DB_NAME
    return
  fi
  export VAMOR_DB_MODE=mysql VAMOR_DB_HOST=127.0.0.1 VAMOR_DB_PORT="$VAMOR_TEST_MYSQL_PORT"
  export VAMOR_DB_USER="$VAMOR_TEST_MYSQL_USER" VAMOR_DB_PASSWORD="$VAMOR_TEST_MYSQL_PASSWORD"
  export VAMOR_DB_NAME="vamor_bench_$(basename "$dir" | tr -dc 'a-zA-Z0-9')"
  unset VAMOR_SQLITE_PATH
  harness_mysql -e "DROP DATABASE IF EXISTS \`$VAMOR_DB_NAME\`; CREATE DATABASE \`$VAMOR_DB_NAME\` CHARACTER SET utf8mb4"
  harness_mysql "$VAMOR_DB_NAME" <"$harness_root/sql/mysql_dump_schema.sql"
}

harness_fill() {  # build-dir residents
  local gen=$1/vamor-gen-data
  [ -x "$gen" ] || { echo "no $gen (build it first, see the header)" >&2; exit 1; }
  if [ "$backend" = sqlite ]; then
    "$gen" --sqlite "$VAMOR_SQLITE_PATH" --residents "$2"
  else
    "$gen" --residents "$2"
  fi
}

harness_start() {  # binary
  "$1" >"$dir/server-$backend.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 5000); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$base/api/health" 2>/dev/null || true)" = 200 ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$dir/server-$backend.log" >&2; exit 1; }
  done
  echo "server never became healthy" >&2
  exit 1
}

harness_stop() {
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  pid=""
}

harness_sign_in() {
  token=$(curl -s -X POST "$base/api/login" -H 'Content-Type: application/json' \
    -d "{\"username\":\"admin\",\"password\":\"$VAMOR_ADMIN_PASSWORD\"}" | grep -o '"token":"[^"]*"' | cut -d'"' -f4)
  [ -n "$token" ] || { echo "sign-in failed on $backend" >&2; exit 1; }
  lua="$dir/auth.lua"
  printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$token" >"$lua"
}

harness_generated() {  # backend build-dir residents
  local build=$2
  [ -x "$build/vamor-api" ] || { echo "no $build/vamor-api (build it first, see the header)" >&2; exit 1; }
  harness_use "$1"
  harness_fill "$build" "$3"
  harness_start "$build/vamor-api"
  harness_sign_in
}

# CPU time (user and system) a process has used so far, in clock ticks; 0 when there is none.
harness_cpu_ticks() {  # pid
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# One wrk run on the current backend, printed at once and kept for harness_table. A path run
# without a token (the health probe) passes "-" as its last argument.
harness_wrk() {  # name path connections seconds [threads] [-]
  local name=$1 path=$2 conns=$3 secs=$4 threads=${5:-} out rps p50 p99 errors
  [ -n "$threads" ] || threads=$(( conns < 16 ? conns : 16 ))
  local script=(-s "$lua")
  [ "${6:-}" = - ] && script=()
  local server_pid=""
  [ "$backend" = mysql ] && server_pid=${VAMOR_TEST_MYSQL_PID:-}
  local svc0 db0 cpu
  svc0=$(harness_cpu_ticks "$pid") db0=$(harness_cpu_ticks "$server_pid")
  out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "${script[@]}" "$base$path")
  cpu=$(awk -v s0="$svc0" -v s1="$(harness_cpu_ticks "$pid")" -v d0="$db0" -v d1="$(harness_cpu_ticks "$server_pid")" \
    -v hz="$(getconf CLK_TCK)" -v db="$server_pid" '
    / requests in / { n = $1 }
    END {
      if (n + 0 == 0) exit
      printf "cpu/req: service %.3f ms", (s1 - s0) * 1000 / hz / n
      if (db != "") printf ", MariaDB %.3f ms", (d1 - d0) * 1000 / hz / n
    }' <<<"$out")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | paste -sd';' - || true)
  printf '%-7s %-34s %2d conns  %9s req/s  p50 %8s  p99 %8s  %s  %s\n' "$backend" "$name" "$conns" "$rps" "$p50" "$p99" "$cpu" "$errors"
  local row="$name|$conns"
  [[ -v "harness_figures[$row]" ]] || harness_rows+=("$row")
  harness_figures[$row]=1
  harness_figures[$row|$backend]="$rps $p50 $p99${errors:+ !}"
}

# Every figure of the run: one line per path and client count, SQLite and MariaDB side by side,
# and MariaDB's p50 and requests/s as a multiple of SQLite's.
harness_table() {
  echo
  printf '%-34s %5s | %-29s | %-29s | %s\n' "path" "conns" "SQLite  req/s   p50   p99" "MariaDB req/s   p50   p99" "MariaDB/SQLite p50, req/s"
  local row
  for row in "${harness_rows[@]}"; do
    printf '%s|%s|%s\n' "$row" "${harness_figures[$row|sqlite]:-- - -}" "${harness_figures[$row|mysql]:-- - -}"
  done | awk -F'|' '
    function ms(t) {  # wrk latency text in milliseconds
      if (t ~ /us$/) return substr(t, 1, length(t) - 2) / 1000
      if (t ~ /ms$/) return substr(t, 1, length(t) - 2) + 0
      if (t ~ /s$/) return substr(t, 1, length(t) - 1) * 1000
      return -1
    }
    function cell(f,   a) { split(f, a, " "); return sprintf("%8s %7s %7s%s", a[1], a[2], a[3], a[4] == "!" ? "!" : " ") }
    {
      split($3, s, " "); split($4, m, " ")
      ratio = ""
      if (ms(s[2]) > 0 && ms(m[2]) > 0) ratio = sprintf("%.1f×", ms(m[2]) / ms(s[2]))
      if (s[1] + 0 > 0 && m[1] + 0 > 0) ratio = ratio sprintf(", %.2f×", m[1] / s[1])
      printf "%-34s %5s | %s | %s | %s\n", $1, $2, cell($3), cell($4), ratio
    }'
  echo "(! marks a run with errors or non-2xx answers; see the lines above)"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
