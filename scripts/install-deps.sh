#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vamor系统 needs.
# Idempotent: checks with dpkg first and touches apt only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache make
  # data service
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libmariadb-dev libjwt-dev
  libcrypt-dev libssl-dev libxlsxwriter-dev libfmt-dev libzip-dev libpugixml-dev zlib1g-dev
  # desktop client
  tcl8.6-dev tk8.6-dev fonts-noto-cjk libfontconfig-dev libstb-dev
  # browser host of the medical-insurance check
  libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev mariadb-server wrk sqlite3 xvfb xauth x11-apps libxtst-dev imagemagick openbox
  python3-cryptography python3-openpyxl curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
