#!/usr/bin/env bash
# 文书 (已开文书, the resident picker, saves and prints with a 5 MB seal), 照片收集 and 证件归档 on a
# village of 50,000 residents made by vamor-gen-data (the program stores 300 documents, 200 photos
# and 2,000 certificate attachments through the service first, and puts a recording xdg-open first
# on PATH); the data service in the same process on loopback (Release build, Xvfb).
#
# Usage: bench/bench_docs_pages.sh [build dir] [residents] [runs]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
residents=${2:-50000}
. "$here/generated_village.sh"
village_make "$build" "$residents" bench_docs_pages
mkdir -p "$dir/out"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
xvfb-run -a -s "-screen 0 1366x768x24" ${BENCH_WRAP:-} "$build/bench/bench_docs_pages" "$dir/vamor.db" "$dir/out" "${3:-5}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
