// The device table: which flash device holds the settings area, read from
// /etc/fw_env.config. Every load of the settings file checks it first.
#pragma once

#include <array>
#include <cstdint>

struct EnvDevice {
    char device_name[32];   // at most 31 characters and the NUL
    uint32_t device_offset;
    uint32_t area_size;   // read, never used: the image is always 8192 bytes
    uint32_t sector_size;
};

// Filled in file order by each parse; a row the file does not fill keeps
// what an earlier parse left in it. Only row 0 is used.
extern std::array<EnvDevice, 2> env_devices;
extern int env_dev_current;

// 0 when at least one row counted; 1 when the file cannot be opened (errno
// from the open) or holds no counted row (errno EINVAL).
int env_parse_config(const char* path);
// 0 when /etc/fw_env.config parses and its first device exists; 1 after a
// message otherwise.
int env_check_device();
// The same for another device table (the backup table /etc/env_backup.config).
int env_check_device_at(const char* tablePath);
