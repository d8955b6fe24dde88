#!/usr/bin/env bash
# 互联网找图 with the real browser host (`vamor --yibao-webview-host`) over image sites on
# 127.0.0.1: 搜索 to the site's page shown in the browser (first search 3 s, later ones 1 s), the
# longest Tk event meanwhile (50 ms), the host's resident memory after the searches and the growth
# of the desktop process (Release build, Xvfb; the data service in the same process on a small
# generated village: the page asks it nothing).
#
# Usage: bench/bench_image_search.sh [build dir] [searches]
# Build it first:  make build BENCH=ON
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
. "$here/generated_village.sh"
village_make "$build" 200 bench_image_search
[ -x "$build/vamor" ] || { echo "no $build/vamor (build it first, see the header)" >&2; exit 1; }
mkdir -p "$dir/config" "$dir/share" "$dir/cache"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
XDG_DATA_HOME="$dir/share" XDG_CACHE_HOME="$dir/cache" \
  xvfb-run -a -s "-screen 0 1366x768x24" ${BENCH_WRAP:-} "$build/bench/bench_image_search" "$dir/vamor.db" "$build/vamor" "${2:-20}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
