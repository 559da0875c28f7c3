// The settings file: the 8192-byte stored image in /etc/app_env.data or in
// a file the caller names. Every load checks the device table first.
#pragma once

#include "settings/env_image.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

// Mode of the raw I/O: env_io_write writes the image, any other value reads it.
inline constexpr int env_io_read = 0;
inline constexpr int env_io_write = 2;

// Raw I/O on /etc/app_env.data or on `path`: 0, or -1 on failure. A read
// fills as much of the image as the file holds. A write replaces the file
// as a whole (see env_file.cpp): a reader finds the old image or the new one.
int env_file_io(int mode);
// Set by a write that failed only in the directory sync after the rename:
// the new image is in place but may not be on disk yet, which the write has
// said on standard error; callers then do not report a failed write.
extern bool env_write_unsynced;
int env_file_io_at(int mode, const char* path);
// Puts 8192 bytes in place of `path` as a write of the image does (a
// regular file is replaced, a device or FIFO written in place): 0, or -1
// with errno (env_write_unsynced as above).
int env_replace_file(const char* path, const std::array<uint8_t, env_stored_size>& bytes);

// A damaged image file (bad CRC, or shorter than the image) is refused by
// every load: its entries may be anything, and an update would write them
// back under a fresh CRC that makes them look whole. The load says so on
// standard error, with the repair (see env_report_damaged), and fails with
// this error number; nothing is used or written.
inline constexpr int env_damaged_file = EBADMSG;

// What is known of the flash copy when a damaged file is reported.
enum class EnvFlashState { unknown, whole, damaged };
// "## Error: PATH is damaged (bad CRC): nothing is read from it or written
// to it", then the repair: for /etc/app_env.data restore-from-flash when the
// flash copy is whole (read to find out when `flash` is unknown), else
// reset-file; no repair for another file. `bytes`: how many bytes of the
// image the file held.
void env_report_damaged(const char* path, size_t bytes, EnvFlashState flash);

// Loads /etc/app_env.data checking its CRC: 0; 1 when the device table
// check failed; errno when unreadable; env_damaged_file when damaged.
int env_init_file();
// Writes the default image to `path`: 0; 1 device table; errno when the write failed.
int env_reset_file(const char* path);
// Writes env_image as it is (crc already set): 0, or -1 after a message.
int env_write_file(const char* path);
// Loads `path`, its CRC checked as env_init_file checks it: 0; 1 device
// table; errno when unreadable; env_damaged_file when damaged.
int env_load_file(const char* path);
// As env_load_file, every failure as the value of errno.
int env_load_file_errno(const char* path);
