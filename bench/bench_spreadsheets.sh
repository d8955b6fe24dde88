#!/usr/bin/env bash
# Speed of the spreadsheet routes through the real stand-alone data service over 50,000 residents
# made by vamor-gen-data:
#  - GET /api/export/residents: wall time and the service's peak memory while it runs, against
#    the time openpyxl in write-only mode needs to write the same rows (measured here);
#  - POST /api/import/compare/residents with a 10,000-row workbook;
#  - POST /api/import/replace/residents with the same workbook (50,000 stored rows replaced).
# SQLite and MariaDB one after the other (VAMOR_BENCH_BACKENDS picks one, see service_harness.sh).
#
# Usage: bench/bench_spreadsheets.sh [build dir] [residents]
# Build it first:  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_SANITIZE=OFF
#                  ninja -C build-release vamor-api vamor-gen-data
# Needs python3-openpyxl (scripts/install-deps.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/service_harness.sh"
harness_init "$0" "$@"
build=${1:-$here/../build-release}
residents=${2:-50000}
py=/usr/bin/python3

kb() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$pid/status"; }

# curl's total time of one request; the answer goes to $2 (status checked).
timed() {  # method path out [file]
  local args=(-s -o "$3" -w '%{http_code} %{time_total}' -X "$1" -H "Authorization: Bearer $token")
  [ -n "${4:-}" ] && args+=(-F "file=@$4")
  local res
  res=$(curl "${args[@]}" "$base$2")
  [ "${res%% *}" = 200 ] || { echo "$1 $2 answered ${res%% *}: $(head -c 300 "$3")" >&2; exit 1; }
  echo "${res#* }"
}

summary=()
for backend in $backends; do
  harness_generated "$backend" "$build" "$residents"
  out="$dir/$backend"
  # The peak resident set from here on: the kernel's high-water mark is reset first.
  echo 5 >"/proc/$pid/clear_refs"
  before=$(kb VmRSS)
  export_s=$(timed GET "/api/export/residents" "$out/export.xlsx")
  peak=$(kb VmHWM)
  rows=$($py -c "import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[1]; print([r for r in ws.iter_rows(values_only=True) if r[0]=='记录数'][0][1])" "$out/export.xlsx")
  printf '%-7s export of %s residents: %.3f s, service RSS %d MB before, peak %d MB during the export\n' \
    "$backend" "$rows" "$export_s" $((before / 1024)) $((peak / 1024))
  if [ "$backend" = "${backends%% *}" ]; then
    read -r py_rows py_s < <($py "$here/spreadsheet_bench.py" openpyxl-write "$out/export.xlsx")
    printf 'openpyxl write-only, the same %s rows: %.3f s (export/openpyxl = %.3f)\n' "$py_rows" "$py_s" \
      "$(awk -v a="$export_s" -v b="$py_s" 'BEGIN { print a / b }')"
  fi
  $py "$here/spreadsheet_bench.py" compare-file "$out/export.xlsx" "$out/compare.xlsx" 10000
  compare_s=$(timed POST "/api/import/compare/residents" "$out/compare.json" "$out/compare.xlsx")
  printf '%-7s compare of 10,000 rows with %s stored: %.3f s (%s)\n' "$backend" "$rows" "$compare_s" \
    "$(grep -o '"added":[0-9]*,"removed":[0-9]*,"changed":[0-9]*,"unchanged":[0-9]*' "$out/compare.json")"
  replace_s=$(timed POST "/api/import/replace/residents" "$out/replace.json" "$out/compare.xlsx")
  printf '%-7s replace of 10,000 rows: %.3f s (%s)\n' "$backend" "$replace_s" \
    "$(grep -o '"deleted":[0-9]*,"created":[0-9]*' "$out/replace.json")"
  summary+=("$(printf '%-7s export %6.3f s, peak %4d MB | compare %6.3f s | replace %6.3f s' "$backend" "$export_s" \
    $((peak / 1024)) "$compare_s" "$replace_s")")
  harness_stop
done
echo
printf '%s\n' "${summary[@]}"
echo "targets: export under 1/10 of openpyxl write-only, peak under 100 MB; compare under 2 s; replace under 5 s (SQLite)"
