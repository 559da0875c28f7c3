// The settings image on MTD flash: row 0 of the device table names the
// device, where the image begins on it (device_offset) and the erase sector
// that holds it (sector_size bytes from there). The image is the settings
// file's 8192 bytes; the rest of the sector belongs to something else and
// every write puts it back. Neither FPGA lock flag is taken; our own
// processes serialise on a file lock of the flash device (env_flash_lock):
// the whole operations below (env_flash_ops.cpp) hold it, env_flash_io
// alone does not.
#pragma once

#include "settings/env_copy.h"

// The lines the flash's reads and writes print as the board's tools always
// have, kept for the engineers who read them in a unit's log (no program
// parses them): a write's "env_size : 1ffc" on standard output once the CRC
// word has gone out, before the data; a damaged copy's warning on the error
// stream, with the default environment's address before and after the
// default entries go over the data.
inline constexpr const char* env_size_line = "env_size : %x\n";
inline constexpr const char* env_bad_crc_warning = "Warning: 1st Bad CRC, using default environment\n";
inline constexpr const char* env_default_address_line = "default_environment : %p\n";

// Mode as for the file (settings/env_file.h): env_io_write (2) writes
// env_image to the flash, opening the device read-write; any other value
// reads it, read-only. 0, or -1 after a message on standard error. A write
// unlocks the sector, saves its tail, erases the sector, writes the image and
// the tail, reads the sector back (a difference fails), and locks the sector
// again, also after a failure. A sector_size below 8192 is refused before the
// device is opened; a node that is not a character device is refused.
int env_flash_io(int mode);

// Loads the flash image through /etc/fw_env.config: 0 when its CRC matches;
// -1 when the device table is unusable, or when the CRC does not match
// (the default entries are then copied over the start of data, with a
// warning); the error number when the flash cannot be read (or its lock
// was given up on). The read holds the device's shared file lock.
int env_init_flash();

// Whether row 0's flash copy (of the last device table parse) is whole by
// its CRC; quiet, and env_image is left alone. Waits at most a second for
// the flash lock (false then).
bool env_flash_copy_whole();

// Settings file to flash: 0 / -1. A file shorter than the image is refused
// with a message and the flash left as it is. A damaged flash copy (bad
// CRC) is replaced, with a warning: the reads below refuse one, the writes
// mend it.
int env_flash_from_file();
// A data file (the bare data area) to flash: its bytes replace the start of
// the data read from flash, under a fresh CRC. 0 / -1. Over a damaged flash
// copy only a whole data area is written (with a warning); a shorter file
// is refused. The data area that results must be a settings image (see
// settings/env_copy.h), else the flash is left as it is: -1.
int env_flash_import(const char* path, EnvIdentity identity);
// Flash to settings file through /etc/env_backup.config: 0; 1 when that
// table is unusable; the error number when the flash cannot be read; -1
// when the flash copy is damaged or no settings image (see
// settings/env_copy.h; the settings file is left as it is) or the file
// cannot be written ("111" on standard output).
int env_restore_from_flash(EnvIdentity identity = EnvIdentity::keep);
// Flash to settings file through /etc/fw_env.config: 0; the error number
// when the flash cannot be read (or its lock was given up on); -1 otherwise; prints
// "success!!!", and "111" after it when the file could not be written.
// A flash copy that is no settings image (settings/env_copy.h) is refused: -1.
int env_flash_to_file(EnvIdentity identity = EnvIdentity::keep);
// Flash to a data file: the 8188 data bytes and four zero bytes. 0; the
// error number when the flash cannot be read; -1 otherwise. A failed
// export leaves no partial file.
int env_flash_export(const char* path);

// The steps the whole operations share.
// Row 0's file lock (LOCK_EX or LOCK_SH, see settings/env_mtd.h), given up
// on after 10 s: its descriptor, or -1 after a message.
int env_flash_lock(int operation);
// Row 0's flash read under the shared lock: 0, or the error number.
int env_flash_read_locked();
// The loaded flash image's CRC: 0 when it matches; otherwise "Warning: 1st
// Bad CRC, using default environment", the default entries over the start
// of data (crc keeps the value read), -1.
int env_flash_check_crc();
