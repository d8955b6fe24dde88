#!/usr/bin/env bash
# Builds the Debian package from the build tree (as `make package` does) and checks it with
# dpkg-deb: its name and version, both executables, the desktop entry and its icon, and the
# dependencies on the Debian packages the executables link. Uncompressed and unstripped (the
# sanitizer build's executables are large), so that it stays quick.
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
version="$(sed -n 's/.*APP_VERSION = "\([0-9.]*\)".*/\1/p' "$2/client/pages/admin/release_notes.hpp")"
cpack --config "$build/CPackConfig.cmake" -B "$out" -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_STRIP_FILES=OFF >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
deb="$out/vamor_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$out"; exit 1; }
fail() { echo "package: $*"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = vamor ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture"
depends="$(dpkg-deb -f "$deb" Depends)"
for p in libtk8.6 libwebkit2gtk-4.1-0 libcpp-httplib0.11 libmariadb3 libssl3 fonts-noto-cjk; do
  grep -q "\b$p\b" <<<"$depends" || fail "Depends lacks $p: $depends"
done
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/vamor ./usr/bin/vamor-api ./usr/share/applications/vamor.desktop \
         ./usr/share/icons/hicolor/scalable/apps/vamor.svg; do
  grep -q " $f\$" <<<"$contents" || fail "missing $f"
done
grep -q -- "-rwxr-xr-x root/root .* ./usr/bin/vamor$" <<<"$contents" || fail "vamor is not an executable of root"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/vamor.desktop | grep -q '^Exec=vamor$' || fail "desktop entry"
echo "package ok: $(basename "$deb")"
