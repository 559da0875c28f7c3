// Fixed paths of provisioning and maintenance on the board.
#pragma once

// The factory configuration file that may also set the unit's MAC address.
inline constexpr const char* pathFactoryConfig = "/tftpboot/config.fac";
// The import's comparison trace; /tmp is writable by anyone.
inline constexpr const char* pathDebugLog = "/tmp/.debug_log";
// The stock settings image that the factory defaults start from.
inline constexpr const char* pathDefaultEnv = "/etc/default.env";
