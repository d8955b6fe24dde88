#!/usr/bin/env bash
# Backup and restore of a ~200 MB database through the service's routes (POST /api/backups, then
# POST /api/backups/{name}/restore without a safety backup), next to `openssl speed -evp
# aes-256-gcm`. Each route derives one PBKDF2 key (200,000 iterations); its cost, measured on its
# own, is left out of the throughput. The database is a generated village plus filler rows of
# 1,000 characters up to about BENCH_DB_MB (default 200) MB.
#
#   bash bench/bench_backup.sh [BUILD_DIR]   # a Release build with vamor-api and vamor-gen-data
#   VAMOR_BENCH_BACKENDS="sqlite mysql" …    # default: sqlite
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VAMOR_BENCH_BACKENDS=${VAMOR_BENCH_BACKENDS:-sqlite}
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=$(cd "${1:-$harness_root/build-release}" && pwd)
target_mb=${BENCH_DB_MB:-200}
residents=${BENCH_RESIDENTS:-20000}
password="bench-backup-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"

now() { date +%s.%N; }
db_bytes() {
  if [ "$backend" = sqlite ]; then
    sqlite3 "$VAMOR_SQLITE_PATH" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
    stat -c %s "$VAMOR_SQLITE_PATH"
  else
    harness_mysql -N -e "SELECT SUM(data_length + index_length) FROM information_schema.tables WHERE table_schema='$VAMOR_DB_NAME'"
  fi
}
# Filler rows up to the target size (1,000 characters each).
fill_to_target() {
  local have rows create insert
  have=$(db_bytes)
  rows=$(( (target_mb * 1024 * 1024 - have) / 1100 ))
  [ "$rows" -gt 0 ] || return 0
  create="CREATE TABLE bench_filler (id INTEGER PRIMARY KEY, body TEXT)"
  if [ "$backend" = sqlite ]; then
    sqlite3 "$VAMOR_SQLITE_PATH" "$create; WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
      INSERT INTO bench_filler SELECT x, hex(randomblob(500)) FROM c;"
  else
    harness_mysql "$VAMOR_DB_NAME" -e "$create; SET SESSION cte_max_recursion_depth = $((rows + 1));
      INSERT INTO bench_filler WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
      SELECT x, CONCAT(REPEAT(MD5(RAND()), 31), LEFT(MD5(RAND()), 8)) FROM c"
  fi
}

pbkdf2=$(python3 -c 'import hashlib, os, time
t = time.perf_counter(); hashlib.pbkdf2_hmac("sha256", b"bench-password", os.urandom(16), 200000)
print(f"{time.perf_counter() - t:.3f}")')
gcm_kb=$(openssl speed -evp aes-256-gcm -bytes 16384 -seconds 2 2>/dev/null | awk '/^(AES-256-GCM|aes-256-gcm)/ {v=$NF} END {sub(/k$/, "", v); print v}')
gcm_mbs=$(awk -v k="$gcm_kb" 'BEGIN {printf "%.0f", k * 1000 / 1048576}')
echo "openssl speed -evp aes-256-gcm (16 KB blocks): $gcm_mbs MB/s; PBKDF2 (200,000 iterations): ${pbkdf2}s"

for backend in $backends; do
  harness_use "$backend"
  harness_fill "$build" "$residents" >/dev/null
  fill_to_target
  bytes=$(db_bytes)
  export VAMOR_BACKUP_DIR="$VAMOR_DATA_DIR/backups"
  harness_start "$build/vamor-api"
  harness_sign_in
  auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')

  t0=$(now)
  answer=$(curl -s --max-time 900 -X POST "$base/api/backups" "${auth[@]}" -d "{\"password\":\"$password\"}")
  t1=$(now)
  name=$(printf '%s' "$answer" | grep -o '"name":"[^"]*"' | cut -d'"' -f4)
  [ -n "$name" ] || { echo "backup failed: $answer" >&2; exit 1; }
  size=$(stat -c %s "$VAMOR_BACKUP_DIR/$name")

  t2=$(now)
  answer=$(curl -s --max-time 900 -X POST "$base/api/backups/$name/restore" "${auth[@]}" \
    -d "{\"confirm_text\":\"恢复备份\",\"backup_first\":false,\"password\":\"$password\"}")
  t3=$(now)
  printf '%s' "$answer" | grep -q '"ok":true' || { echo "restore failed: $answer" >&2; exit 1; }
  harness_stop

  awk -v b="$bytes" -v f="$size" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v k="$pbkdf2" -v g="$gcm_mbs" -v be="$backend" 'BEGIN {
    mb = b / 1048576
    bk = t1 - t0 - k; rs = t3 - t2 - k
    printf "%s: database %.0f MB, backup file %.0f MB\n", be, mb, f / 1048576
    printf "  backup  %.2fs, %.1f MB/s beyond the key derivation (%.1f%% of AES-256-GCM)\n", t1 - t0, mb / bk, 100 * mb / bk / g
    printf "  restore %.2fs, %.1f MB/s beyond the key derivation (%.1f%% of AES-256-GCM)\n", t3 - t2, mb / rs, 100 * mb / rs / g
  }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
