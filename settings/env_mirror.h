// The flash mirror of the settings file: /etc/app_env.data copied byte for
// byte to the start of /dev/mtd1 under the FPGA_FLASH_LOCK flag, erasing
// only the blocks the file covers, then read back and compared. The flag is
// shared with the board's other programs: 0 free, 1 a mirror runs, 3
// mirroring switched off (at the first read of a run only).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t env_flash_lock_off = 3;
// A flag still held after this many one-second waits is broken.
inline constexpr int env_flash_lock_passes = 10;
// Our own mirrors queue on a file lock of /dev/mtd1 before the flag; a
// holder that keeps it longer than a stale flag's wait twice over is given up on.
inline constexpr int env_mirror_lock_seconds = 2 * env_flash_lock_passes + 2;
// The copy moves the data in chunks of this size, through two buffers.
inline constexpr size_t mtd_copy_chunk = 15360;

// The descriptors of the latest copy, -1 before the first: they stay open
// until the next copy or the end of the process.
extern int mtd_fd;
extern int src_fd;

// 3 when the flag read 3 (nothing done or printed), at the first look or
// at any look while waiting (the flag is left 3); otherwise waits for the
// file lock of /dev/mtd1 and the flag (a "-" line a second, breaking it from
// the tenth wait on), takes it, prints "*", copies and releases it: 0 when
// the copy was verified, 1 when it failed (a failed open or read after a
// message, and the flag released all the same) or the file lock was given
// up on (after a message).
// A 3 found when the copy is done (mirroring switched off while it ran) is
// left as it is, and the result is 3 too; env_mirror_copy tells what the
// copy of the latest run gave: -1 none made, 0 verified, 1 failed.
int env_mirror_to_flash();
extern int env_mirror_copy;

// Copies `source` to the start of `device`: 0 copied and verified; 1 failed
// (no message). A failed open, rewind or short read ends the process with
// status 1, after a message.
int mtd_copy_file(const char* source, const char* device);

// The guarded update of one name (value null deletes it), then the mirror,
// whose own result goes to *mirrored. The update's result when it failed;
// otherwise the mirror's when it is not 0; otherwise the marker removal's
// (see env_locked_set).
int env_locked_set_mirror(const char* name, const char* value, int* mirrored);

// The mirror's file steps, ending the process with status 1 on failure.
int open_or_exit(const char* path, int flags);
void rewind_or_exit(int fd);
void read_full_or_exit(int fd, void* buf, size_t len);
// The exit handler: closes mtd_fd, then src_fd, each when it holds one.
void mtd_close_at_exit();
