// Fixed paths of the board, as every program on it names them.
#pragma once

inline constexpr const char* pathDevMem = "/dev/mem";
inline constexpr const char* pathAudioDevice = "/dev/codec_audioB";

// The settings store.
inline constexpr const char* pathEnvConfig = "/etc/fw_env.config";
// The device table of the restore from flash.
inline constexpr const char* pathEnvBackupConfig = "/etc/env_backup.config";
inline constexpr const char* pathEnvData = "/etc/app_env.data";
inline constexpr const char* pathSetenvMarker = "/var/run/setenv";
// Our own guarded settings operations also queue on a file lock here.
inline constexpr const char* pathEnvLockFile = "/var/run/app_env.lock";
// The flash partition that mirrors the settings file byte for byte.
inline constexpr const char* pathMirrorDevice = "/dev/mtd1";
// The SPI chips on the spidev nodes of bus 28672, chip selects 0, 1 and 2.
inline constexpr const char* pathSpiDevice0 = "/dev/spidev28672.0";
inline constexpr const char* pathSpiDevice1 = "/dev/spidev28672.1";
inline constexpr const char* pathSpiDevice2 = "/dev/spidev28672.2";
// The board's own bus bridges and its codec control device.
inline constexpr const char* pathI2cBridge = "/dev/i2c-sw";
inline constexpr const char* pathSpiBridge = "/dev/spi-sw";
inline constexpr const char* pathCodecControl = "/dev/codec";
