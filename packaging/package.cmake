# `make package`: the Debian package vamor_<version>_amd64.deb with both executables, the desktop
# entry and its icon, depending on the Debian packages the executables link. The version is the
# client's own (APP_VERSION), so that the package an office publishes is the version it announces.
file(STRINGS ${CMAKE_SOURCE_DIR}/client/pages/admin/release_notes.hpp VAMOR_VERSION_LINE
     REGEX "APP_VERSION = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" VAMOR_VERSION "${VAMOR_VERSION_LINE}")

install(TARGETS vamor vamor-api RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vamor.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vamor.svg DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vamor)
set(CPACK_PACKAGE_VERSION ${VAMOR_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Vamor系统 <vamor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vamor系统：村委会户籍与村务工作台（桌面程序与数据服务）")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME "vamor_${VAMOR_VERSION}_amd64.deb")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, zlib1g, libssl3, libcrypt1, libcpp-httplib0.11, libsqlite3-0, libmariadb3, libjwt0, \
libxlsxwriter4, libzip4, libpugixml1v5, libfmt9, libstb0, libtcl8.6, libtk8.6, libfontconfig1, \
libfreetype6, libx11-6, libgtk-3-0, libwebkit2gtk-4.1-0, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
