// The MTD flash partitions of the simulated board (/dev/mtd1, /dev/mtd2),
// as NOR flash behaves: erased bytes read 0xFF; a write only clears bits
// (the stored byte becomes old AND new), so a write over data that was not
// erased leaves wrong contents; MEMERASE takes whole erase blocks inside the
// device (EINVAL otherwise); MEMLOCK and MEMUNLOCK lock and unlock whole
// blocks, and an erase or a write that touches a locked block fails (EROFS).
// Erase, lock and unlock need a descriptor open for writing (EPERM). A read
// or write past the end is short, as the kernel's is; a seek past the end
// (or before the start) fails (EINVAL).
//
// A partition's state lives in files of the board root, so every process on
// the board sees the same flash:
//   /sim/flash/NAME           its contents, as many bytes as the partition
//   /sim/flash/NAME.geometry  "size BYTES erasesize BYTES"
//   /sim/flash/NAME.locks     one character per erase block: L locked, - unlocked
//
// Every request is a line of the bus trace, e.g.
//   /dev/mtd1 info size 1048576 erasesize 65536
//   /dev/mtd1 erase offset 0 length 65536
//   /dev/mtd1 write offset 0 length 8192
//   /dev/mtd1 read offset 0 length 8192
// with "short N" when fewer bytes moved and "refused: ERROR" when the request failed.
//
// Fault switches: refuse-info, refuse-erase, refuse-lock, refuse-unlock (and
// refuse-ioctl for all four), refuse-read and refuse-write on NODE, and
// power-cut-after-BYTES NODE: a process's writes to NODE end it as a power
// cut does once BYTES bytes have reached the flash; worn-erase NODE: erases
// succeed but clear nothing, as on a worn-out block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

inline constexpr const char* simFlashDir = "/sim/flash";

struct SimFlashSizes {
    uint32_t size;        // bytes of the partition
    uint32_t eraseSize;   // bytes of one erase block
};

// Null when a partition can have this geometry; otherwise why not. The erase
// size is a power of two from 1 KiB on, the size a whole number of erase
// blocks of at most 64 MiB.
const char* simFlashGeometryProblem(SimFlashSizes sizes);

// Makes the partition of `node` on the attached board: erased, unlocked.
// 0, or -1 with errno.
int simFlashCreate(std::string_view node, SimFlashSizes sizes);
// The geometry of `node`; false when it has no flash behind it.
bool simFlashGeometry(std::string_view node, SimFlashSizes* sizes);
// Puts bytes on the flash as they are, as a factory programmer does before
// the board first starts: no NOR rule, no lock, no trace. 0, or -1 with errno.
int simFlashProgram(std::string_view node, uint32_t offset, std::span<const uint8_t> bytes);
// The whole contents, for tests and people; empty when there is no flash.
std::string simFlashContents(std::string_view node);
// The lock state, one character per erase block (L locked, - unlocked).
std::string simFlashLocks(std::string_view node);

// The device model's hooks (device_models.cpp). The open hook makes the
// descriptor `fd` of the node's file refer to the flash contents instead.
int flashModelOpen(std::string_view node, int fd, int flags);
ssize_t flashModelRead(int fd, void* buf, size_t len);
ssize_t flashModelWrite(int fd, const void* buf, size_t len);
// As the MTD character device: an offset from 0 to the partition's size, EINVAL otherwise.
off_t flashModelSeek(int fd, off_t offset, int whence);
int flashModelIoctl(int fd, unsigned long request, void* arg);
