# `make package`: a .deb of the board build for the powerpc architecture,
# versioned by the project (CMakeLists.txt), as the programs' --version is.
# Everything installed under /etc is configuration that dpkg keeps across
# upgrades when the user changed it (conffiles).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talkback)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Talkback developers <talkback-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio link daemon and tools of the talkback boards")
set(CPACK_PACKAGE_DESCRIPTION "The daemon that carries the one-way talkback audio channel\nbetween the Encoder and Decoder units over UDP, and the board's\nsettings, chip and maintenance tools.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE powerpc)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6")
set(CPACK_STRIP_FILES ON)
# The changelog, compressed reproducibly (no name or time stamp), as Debian wants it.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/dist/changelog > ${CMAKE_BINARY_DIR}/deb/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/dist/changelog)
add_custom_target(deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/deb/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(tb_conffiles ${CMAKE_BINARY_DIR}/deb/conffiles)
file(WRITE ${tb_conffiles}
  "${tb_etc}/default.env\n${tb_etc}/env_backup.config\n${tb_etc}/fw_env.config\n${tb_initdir}/talkbackd\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tb_conffiles})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installing (and so packaging) takes what is built, without building the
# whole project first: `make package` builds only the board's programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# Reproducible: file times from SOURCE_DATE_EPOCH or the last commit.
set(CPACK_TB_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/dist/package_epoch.cmake)
include(CPack)
