// Fixed paths of the board, as every program on it names them.
#pragma once

inline constexpr const char* pathDevMem = "/dev/mem";
inline constexpr const char* pathAudioDevice = "/dev/codec_audioB";

// The settings store.
inline constexpr const char* pathEnvConfig = "/etc/fw_env.config";
inline constexpr const char* pathEnvData = "/etc/app_env.data";
inline constexpr const char* pathSetenvMarker = "/var/run/setenv";
