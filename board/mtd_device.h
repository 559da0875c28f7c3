// The contract of the board's MTD flash character devices (/dev/mtdN): the
// kernel's own request numbers and records from <mtd/mtd-user.h>, passed
// through boardIoctl. The board's kernel is 32-bit; the sizes below are what
// it copies in and out, and the request numbers carry them.
#pragma once

#include <cstddef>
#include <sys/ioctl.h>   // before the MTD header, which uses _IOR and _IOW without it
#include <mtd/mtd-user.h>

// MEMGETINFO: the device's geometry (type, flags, total size, erase size, ...).
static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO copies 32 bytes on the board");
static_assert(offsetof(mtd_info_user, size) == 8 && offsetof(mtd_info_user, erasesize) == 12,
              "the total size and the erase size lie at bytes 8 and 12 of the record");
static_assert(sizeof(mtd_info_user::size) == 4 && sizeof(mtd_info_user::erasesize) == 4,
              "sizes are unsigned 32-bit byte counts");
// MEMERASE, MEMLOCK, MEMUNLOCK: a region {start, length} of whole erase blocks.
static_assert(sizeof(erase_info_user) == 8, "a region is two 32-bit words on the board");
static_assert(_IOC_SIZE(MEMGETINFO) == sizeof(mtd_info_user), "MEMGETINFO names its record's size");
static_assert(_IOC_SIZE(MEMERASE) == sizeof(erase_info_user) && _IOC_SIZE(MEMLOCK) == sizeof(erase_info_user) &&
                  _IOC_SIZE(MEMUNLOCK) == sizeof(erase_info_user),
              "the region requests name the region's size");
