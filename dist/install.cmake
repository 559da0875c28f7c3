# Installing the board's programs and fixed files (the ppc build), the way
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

# The stock settings image (/etc/default.env, copied over the settings file
# by the factory defaults) and the device table come from the same source as
# a new simulated board's: `boardsim create`, run under the emulator. Both
# role images are made; TB_STOCK_ROLE names the one installed as
# /etc/default.env, the other goes beside it in the package's data directory.
set(TB_STOCK_ROLE "decoder" CACHE STRING "Role whose stock settings image is installed as /etc/default.env (decoder or encoder)")
set_property(CACHE TB_STOCK_ROLE PROPERTY STRINGS decoder encoder)
if(NOT TB_STOCK_ROLE MATCHES "^(decoder|encoder)$")
  message(FATAL_ERROR "TB_STOCK_ROLE must be decoder or encoder, not ${TB_STOCK_ROLE}")
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The stock settings images are made by boardsim, which needs an emulator in a cross build: set CMAKE_CROSSCOMPILING_EMULATOR (e.g. qemu-ppc-static)")
endif()
set(tb_stock_dir ${CMAKE_BINARY_DIR}/stock)
set(tb_stock_outputs)
foreach(role decoder encoder)
  add_custom_command(
    OUTPUT ${tb_stock_dir}/${role}/default.env ${tb_stock_dir}/${role}/fw_env.config
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tb_stock_dir}/${role}/board
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tb_stock_dir}/${role}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:boardsim> create ${tb_stock_dir}/${role}/board --role ${role}
    COMMAND ${CMAKE_COMMAND} -E copy ${tb_stock_dir}/${role}/board/etc/default.env ${tb_stock_dir}/${role}/default.env
    COMMAND ${CMAKE_COMMAND} -E copy ${tb_stock_dir}/${role}/board/etc/fw_env.config ${tb_stock_dir}/${role}/fw_env.config
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tb_stock_dir}/${role}/board
    DEPENDS boardsim
    COMMENT "Making the stock settings image of the ${role}"
    VERBATIM)
  list(APPEND tb_stock_outputs ${tb_stock_dir}/${role}/default.env ${tb_stock_dir}/${role}/fw_env.config)
endforeach()
add_custom_target(stock_files ALL DEPENDS ${tb_stock_outputs})

set(tb_etc ${CMAKE_INSTALL_FULL_SYSCONFDIR})
install(FILES ${tb_stock_dir}/${TB_STOCK_ROLE}/default.env
              ${tb_stock_dir}/${TB_STOCK_ROLE}/fw_env.config
              ${CMAKE_SOURCE_DIR}/dist/env_backup.config
        DESTINATION ${tb_etc} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${tb_stock_dir}/decoder/default.env RENAME default.env.decoder
        DESTINATION ${CMAKE_INSTALL_DATADIR}/talkback)
install(FILES ${tb_stock_dir}/encoder/default.env RENAME default.env.encoder
        DESTINATION ${CMAKE_INSTALL_DATADIR}/talkback)

# Start-up: a SysV/BusyBox init script and a systemd unit.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/dist/talkbackd.init RENAME talkbackd
        DESTINATION ${tb_etc}/init.d)
install(FILES ${CMAKE_SOURCE_DIR}/dist/talkbackd.service
        DESTINATION lib/systemd/system)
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
