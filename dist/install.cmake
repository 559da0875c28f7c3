# Installing the board's programs and fixed files (the board build), the way
# an embedded build system installs a CMake package:
#   DESTDIR=... cmake --install build/ppc
# The ppc preset installs into the prefix /usr, as embedded build systems
# configure it; /etc is then the configuration directory (GNUInstallDirs:
# /usr/local/etc for the prefix /usr/local, and so on). Nothing of
# the build machine goes into the files: the programs carry no run path,
# and the stock files are made from the simulator's own board set-up.
include(GNUInstallDirs)

install(TARGETS talkbackd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS boardenv boardctl boardmaint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The stock settings images (/etc/default.env, copied over the settings file
# by the factory defaults) and the device table are those a new simulated
# board gets from `boardsim create`, kept in dist/stock (a test holds them to
# it; `make stock` writes them afresh), so a cross build needs no emulator.
# TB_STOCK_ROLE names the role whose image is installed as /etc/default.env;
# both go beside it in the package's data directory.
set(TB_STOCK_ROLE "decoder" CACHE STRING "Role whose stock settings image is installed as /etc/default.env (decoder or encoder)")
set_property(CACHE TB_STOCK_ROLE PROPERTY STRINGS decoder encoder)
if(NOT TB_STOCK_ROLE MATCHES "^(decoder|encoder)$")
  message(FATAL_ERROR "TB_STOCK_ROLE must be decoder or encoder, not ${TB_STOCK_ROLE}")
endif()
set(tb_stock_dir ${CMAKE_SOURCE_DIR}/dist/stock)

install(FILES ${tb_stock_dir}/default.env.decoder ${tb_stock_dir}/default.env.encoder
        DESTINATION ${CMAKE_INSTALL_DATADIR}/talkback)

# The configuration files, the SysV/BusyBox init script and the systemd unit,
# the last two naming the daemon under the prefix of the install itself:
# `cmake --install build --prefix /opt/tb` gives ExecStart=/opt/tb/sbin/talkbackd
# and /etc/opt/tb for the configuration (dist/install_prefix.cmake).
# A build directory configured before the unit's place followed the prefix
# holds the old default, which meant no choice: it becomes the new one.
if(TB_SYSTEMD_UNITDIR STREQUAL "lib/systemd/system")
  unset(TB_SYSTEMD_UNITDIR CACHE)
endif()
set(TB_SYSTEMD_UNITDIR "" CACHE STRING
    "Directory of the systemd unit, relative to the prefix or absolute (empty: PREFIX/lib/systemd/system for the prefixes /, /usr and /usr/local, else /etc/systemd/system)")
install(CODE "
  set(TB_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(TB_SBINDIR_REL \"${CMAKE_INSTALL_SBINDIR}\")
  set(TB_SYSCONFDIR_REL \"${CMAKE_INSTALL_SYSCONFDIR}\")
  set(TB_UNITDIR_REL \"${TB_SYSTEMD_UNITDIR}\")
  set(TB_STOCK_DIR \"${tb_stock_dir}\")
  set(TB_STOCK_ROLE \"${TB_STOCK_ROLE}\")
  set(TB_MADE_DIR \"${CMAKE_BINARY_DIR}/install-made\")
  include(\"${CMAKE_SOURCE_DIR}/dist/install_prefix.cmake\")")
# The package's configuration files (dist/package.cmake) are under the configured prefix's,
# the init script where init looks (as dist/install_prefix.cmake puts it).
set(tb_etc ${CMAKE_INSTALL_FULL_SYSCONFDIR})
if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
  set(tb_initdir ${CMAKE_INSTALL_SYSCONFDIR}/init.d)
else()
  set(tb_initdir /etc/init.d)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages, as the tools' tables make them (kept in dist/man, which a
# test holds to the tables), compressed reproducibly (no name or time stamp).
set(tb_man_pages)
foreach(page talkbackd boardenv boardctl boardmaint)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.8.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/dist/man/${page}.8 > ${CMAKE_BINARY_DIR}/man/${page}.8.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/dist/man/${page}.8)
  list(APPEND tb_man_pages ${CMAKE_BINARY_DIR}/man/${page}.8.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${tb_man_pages})
install(FILES ${tb_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
