# Sourced by the bench scripts that run the data service in their own process: a temporary data
# folder (removed at exit) holding a village made by vamor-gen-data, with a generated administrator
# password.
#
#   . "$here/generated_village.sh"
#   village_make BUILD_DIR RESIDENTS BENCH_NAME   # checks BUILD_DIR/bench/BENCH_NAME; the database is $dir/vamor.db

village_make() {  # build dir, residents, bench program
  local build=$1 residents=$2 b
  for b in "$build/vamor-gen-data" "$build/bench/$3"; do
    [ -x "$b" ] || { echo "no $b (build it first, see the header)" >&2; exit 1; }
  done
  dir=$(mktemp -d "/tmp/vamor-$3.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
  export VAMOR_DATA_DIR="$dir" VAMOR_CONFIG_DIR="$dir/config"
  export VAMOR_ADMIN_PASSWORD="Bench#$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  unset VAMOR_JWT_SECRET
  "$build/vamor-gen-data" --sqlite "$dir/vamor.db" --residents "$residents"
}
