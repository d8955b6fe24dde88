#!/usr/bin/env bash
# The desktop's resident memory over a clerk's session (default 11 minutes) on a village of
# 50,000 residents made by vamor-gen-data; the client window and its data service in one process
# under Xvfb, as the desktop program runs (Release build), with the offline resident cache on:
# its first sync is awaited after sign-in and it keeps syncing during the session.
#
# Usage: bench/bench_desktop_memory.sh [build dir] [minutes] [residents]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
minutes=${2:-11}
residents=${3:-50000}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_desktop_memory
export VAMOR_DB_MODE=sqlite VAMOR_SQLITE_PATH="$dir/vamor.db"
export VAMOR_BIND_HOST=127.0.0.1 VAMOR_LOCAL_PORT=$((20000 + RANDOM % 20000))
echo "database: $(du -m "$dir/vamor.db" | cut -f1) MB"
xvfb-run -a -s "-screen 0 1366x768x24" "$build/bench/bench_desktop_memory" "$minutes" "$residents"
