# Run by `cmake --install` (install(SCRIPT)): the files that name installed
# paths, made for the prefix of this install (`--prefix`, or the configured
# one), and the files that go to the configuration directory.
# GNUInstallDirs' rules for that directory: /etc for the prefixes / and
# /usr, /etc/opt/NAME for /opt/NAME, PREFIX/etc otherwise; an absolute
# CMAKE_INSTALL_SYSCONFDIR stays as given.
# From the configure step: TB_SOURCE_DIR, TB_SBINDIR_REL, TB_SYSCONFDIR_REL,
# TB_UNITDIR_REL, TB_STOCK_DIR, TB_STOCK_ROLE, TB_MADE_DIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")

if(IS_ABSOLUTE "${TB_SBINDIR_REL}")
  set(TB_SBINDIR "${TB_SBINDIR_REL}")
else()
  set(TB_SBINDIR "${prefix}/${TB_SBINDIR_REL}")
endif()
if(IS_ABSOLUTE "${TB_SYSCONFDIR_REL}")
  set(TB_SYSCONFDIR "${TB_SYSCONFDIR_REL}")
elseif(TB_SYSCONFDIR_REL STREQUAL "etc" AND (prefix STREQUAL "" OR prefix STREQUAL "/usr"))
  set(TB_SYSCONFDIR "/etc")
elseif(TB_SYSCONFDIR_REL STREQUAL "etc" AND prefix MATCHES "^/opt/(.+)$")
  set(TB_SYSCONFDIR "/etc/opt/${CMAKE_MATCH_1}")
else()
  set(TB_SYSCONFDIR "${prefix}/${TB_SYSCONFDIR_REL}")
endif()
# The init script and the unit go where init and systemd look for them,
# whatever the prefix: /etc/init.d (or the init.d of an absolute
# configuration directory), and the prefix's lib/systemd/system for the
# prefixes systemd reads (/, /usr, /usr/local), else /etc/systemd/system.
# TB_SYSTEMD_UNITDIR, relative to the prefix or absolute, overrides.
if(IS_ABSOLUTE "${TB_SYSCONFDIR_REL}")
  set(initdir "${TB_SYSCONFDIR_REL}/init.d")
else()
  set(initdir "/etc/init.d")
endif()
if(IS_ABSOLUTE "${TB_UNITDIR_REL}")
  set(unitdir "${TB_UNITDIR_REL}")
elseif(NOT TB_UNITDIR_REL STREQUAL "")
  set(unitdir "${prefix}/${TB_UNITDIR_REL}")
elseif(prefix STREQUAL "" OR prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  set(unitdir "${prefix}/lib/systemd/system")
else()
  set(unitdir "/etc/systemd/system")
endif()

# One directory per destination: installs of one build may run side by side.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(made "${TB_MADE_DIR}/${destination}")
configure_file("${TB_SOURCE_DIR}/dist/talkbackd.service.in" "${made}/talkbackd.service" @ONLY)
configure_file("${TB_SOURCE_DIR}/dist/talkbackd.init.in" "${made}/talkbackd" @ONLY)
file(INSTALL "${made}/talkbackd.service" DESTINATION "${unitdir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${made}/talkbackd" DESTINATION "${initdir}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs read these at their fixed paths under /etc.
file(INSTALL "${TB_STOCK_DIR}/default.env.${TB_STOCK_ROLE}" DESTINATION "${TB_SYSCONFDIR}" RENAME default.env
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${TB_STOCK_DIR}/fw_env.config" "${TB_SOURCE_DIR}/dist/env_backup.config" DESTINATION "${TB_SYSCONFDIR}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(NOT TB_SYSCONFDIR STREQUAL "/etc")
  message(WARNING "The configuration files go to ${TB_SYSCONFDIR}, but the board's programs read "
                  "/etc/fw_env.config, /etc/env_backup.config, /etc/default.env and /etc/app_env.data: "
                  "on the board they must be (or be linked) there.")
endif()
