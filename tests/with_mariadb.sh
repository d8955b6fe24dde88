#!/usr/bin/env bash
# Runs a command against a private MariaDB server: a fresh data folder in a temporary directory,
# a socket of its own and a free loopback port. The server is stopped and removed afterwards.
# The command finds it through VAMOR_TEST_MYSQL_SOCKET / _PORT / _USER / _PASSWORD (and the
# server's process id in VAMOR_TEST_MYSQL_PID, for benchmarks that read its CPU time).
# The server runs with the query cache on, as the README sets up a shared database;
# VAMOR_BENCH_QUERY_CACHE=off starts it without (to measure what the cache gives).
set -euo pipefail

base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=$(mktemp -d "$base/vamor-mariadb.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$(( 20000 + RANDOM % 20000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  echo 33306
}
port=$(free_port)
user=$(id -un)

# A temporary folder of its own: servers that share /tmp can trip over each other's temporary tables
# while two suites install at the same moment.
mkdir -p "$dir/tmp"
mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" --auth-root-authentication-method=normal \
  --skip-test-db --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; exit 1; }

query_cache=(--query-cache-type=1 --query-cache-size=64M)
[ "${VAMOR_BENCH_QUERY_CACHE:-on}" = off ] && query_cache=(--query-cache-type=0 --query-cache-size=0)

start_server() {
  mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysql.sock" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$dir/mysqld.pid" --user="$user" --skip-name-resolve --skip-log-bin \
    --innodb-buffer-pool-size=128M --innodb-log-file-size=32M --innodb-flush-log-at-trx-commit=0 \
    --innodb-doublewrite=0 --sync-binlog=0 --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    "${query_cache[@]}" --log-error="$dir/error.log" >/dev/null 2>&1 &
  pid=$!
}

# The port was free when chosen, but another program may take it before the server binds it:
# then the server stops at once and is started again on another port.
up=""
for attempt in $(seq 1 5); do
  start_server
  for _ in $(seq 1 300); do
    [ -S "$dir/mysql.sock" ] && mariadb --no-defaults -uroot --socket="$dir/mysql.sock" -e "SELECT 1" >/dev/null 2>&1 && { up=1; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$up" ] && break
  if ! kill -0 "$pid" 2>/dev/null && grep -q "already in use" "$dir/error.log" && [ "$attempt" -lt 5 ]; then
    : >"$dir/error.log"
    port=$(free_port)
    continue
  fi
  cat "$dir/error.log"
  exit 1
done

password="vt-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
mariadb --no-defaults -uroot --socket="$dir/mysql.sock" <<SQL
CREATE USER 'vamor_test'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'vamor_test'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'vamor_test'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO 'vamor_test'@'127.0.0.1';
SQL

export VAMOR_TEST_MYSQL_SOCKET="$dir/mysql.sock" VAMOR_TEST_MYSQL_PORT="$port"
export VAMOR_TEST_MYSQL_USER=vamor_test VAMOR_TEST_MYSQL_PASSWORD="$password" VAMOR_TEST_MYSQL_PID="$pid"
export VAMOR_TEST_BACKEND=mysql
"$@"
