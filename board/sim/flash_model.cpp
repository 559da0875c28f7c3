// The flash partitions /dev/mtd1 and /dev/mtd2: NOR flash behind the MTD
// character device (flash_model.h).
#include "board/sim/flash_model.h"

#include "board/mtd_device.h"
#include "board/sim/board_files.h"
#include "board/sim/bus_trace.h"
#include "board/sim/device_models.h"
#include "board/sim/fault_kinds.h"
#include "board/sim/sim_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t smallestEraseSize = 1024;
constexpr uint32_t largestFlash = 64u << 20;
// The .locks file holds one of these characters per erase block, at the position of the block's
// number.
constexpr char locked = 'L';
constexpr char unlocked = '-';

// "/dev/mtd2" -> "/sim/flash/mtd2" and its companions.
std::string flashFile(std::string_view node, const char* suffix = "")
{
    size_t slash = node.rfind('/');
    std::string_view name = slash == std::string_view::npos ? node : node.substr(slash + 1);
    return simHostPath(std::string(simFlashDir) + "/" + std::string(name) + suffix);
}

// The request's failure: traced, errno set, -1.
int refuse(std::string_view node, const std::string& text, int error)
{
    simTrace(node, text + " refused: " + strerror(error));
    errno = error;
    return -1;
}

std::string region(const char* what, uint32_t offset, uint32_t length)
{
    return std::string(what) + " offset " + std::to_string(offset) + " length " + std::to_string(length);
}

// Lock states and contents are read and written with the seam out of the way:
// plain calls on the board's own files.
bool blocksLocked(std::string_view node, const SimFlashSizes& g, uint64_t offset, uint64_t length)
{
    std::string locks = simReadFile(flashFile(node, ".locks"));
    // Goes from the block of the first byte to the block of the last. With 64 KiB blocks, 10 bytes
    // at 65530 end at 65539 and so touch blocks 0 and 1. The length is tested first because
    // `length - 1` would wrap for an empty region. A block beyond the end of the record counts as
    // unlocked.
    for (uint64_t b = offset / g.eraseSize; length > 0 && b <= (offset + length - 1) / g.eraseSize; ++b)
        if (b < locks.size() && locks[b] == locked)
            return true;
    return false;
}

// Rewritten in place: the record keeps its size.
bool setLocks(std::string_view node, const SimFlashSizes& g, uint32_t offset, uint32_t length, char state)
{
    // The caller has checked for whole blocks, so the divisions leave no remainder: 0x20000 bytes
    // at 0x10000 in 64 KiB blocks become two characters written at position 1.
    std::string blocks(length / g.eraseSize, state);
    int fd = ::open(flashFile(node, ".locks").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, blocks.data(), blocks.size(), offset / g.eraseSize) == static_cast<ssize_t>(blocks.size());
    // The close comes first in the condition so that it also runs after a failed write.
    return ::close(fd) == 0 && ok;
}

// Erase, lock and unlock take whole blocks inside the device, as the MTD
// core (a region inside the device; an empty one does nothing) and the NOR
// driver (whole blocks) check them: EINVAL otherwise.
bool insideDevice(const SimFlashSizes& g, const erase_info_user& r)
{
    // Subtracting avoids `start + length`, which could wrap in 32 bits, and the first test keeps
    // the difference from going below zero. A start equal to the size is outside, even for an
    // empty region.
    return r.start < g.size && r.length <= g.size - r.start;
}

bool wholeBlocks(const SimFlashSizes& g, const erase_info_user& r)
{
    return r.start % g.eraseSize == 0 && r.length % g.eraseSize == 0;
}

int eraseRegion(std::string_view node, const erase_info_user& r)
{
    int fd = ::open(flashFile(node).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Erased NOR cells read as all ones. This is the one request that turns zeros back into ones,
    // since programming can just clear bits.
    std::vector<uint8_t> erased(r.length, 0xFF);
    bool ok = ::pwrite(fd, erased.data(), erased.size(), r.start) == static_cast<ssize_t>(erased.size());
    return ::close(fd) == 0 && ok ? 0 : -1;
}

// NOR programming: each stored byte becomes old AND new.
bool program(std::string_view node, uint64_t offset, const uint8_t* bytes, size_t count, bool sync)
{
    int fd = ::open(flashFile(node).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> cells(count);
    // A short read fails the call before anything is written, so the range must lie inside the
    // contents file. A cell of F0 programmed with 3C then ends as 30.
    bool ok = ::pread(fd, cells.data(), count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    for (size_t i = 0; i < count; ++i)
        cells[i] &= bytes[i];
    ok = ok && ::pwrite(fd, cells.data(), count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    // This descriptor was opened without the sync flags of the caller's, so a synchronous write
    // has to be flushed here.
    ok = ok && (!sync || ::fdatasync(fd) == 0);
    return ::close(fd) == 0 && ok;
}

// How many of `count` bytes reach the flash before a power cut; count when none falls in this write.
uint64_t bytesBeforePowerCut(std::string_view node, uint64_t count)
{
    // Gets a value only when a switch is found, and is read only then.
    uint64_t limit;
    if (!simFaultNumber(simFaultPowerCutPrefix, node, &limit))
        return count;
    return simBytesBeforePowerCut(node, limit, count);
}

}   // namespace

const char* simFlashGeometryProblem(SimFlashSizes s)
{
    // A power of two shares no bit with the number below it: 0x10000 & 0xFFFF is 0, while 0x18000
    // & 0x17FFF is 0x10000. This check must stay ahead of the next one, which divides by the erase
    // size and would fail on zero.
    if (s.eraseSize < smallestEraseSize || (s.eraseSize & (s.eraseSize - 1)) != 0)
        return "the erase size must be a power of two of at least 1024 bytes";
    if (s.size == 0 || s.size % s.eraseSize != 0)
        return "the size must be a whole number of erase blocks";
    if (s.size > largestFlash)
        return "the size must be at most 64 MiB";
    return nullptr;
}

int simFlashCreate(std::string_view node, SimFlashSizes sizes)
{
    if (simFlashGeometryProblem(sizes)) {
        errno = EINVAL;
        return -1;
    }
    // The partitions share this directory, so finding it already there is no failure.
    if (::mkdir(simHostPath(simFlashDir).c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    char geometry[64];
    // simFlashGeometry reads this line back with the same format; change both together.
    snprintf(geometry, sizeof geometry, "size %u erasesize %u\n", sizes.size, sizes.eraseSize);
    // A new partition is all ones with every block unlocked. The first file that fails ends the
    // work, and those already written stay.
    if (!simWriteFile(flashFile(node), std::string(sizes.size, '\xFF')) ||
        !simWriteFile(flashFile(node, ".geometry"), geometry) ||
        !simWriteFile(flashFile(node, ".locks"), std::string(sizes.size / sizes.eraseSize, unlocked)))
        return -1;
    return 0;
}

bool simFlashGeometry(std::string_view node, SimFlashSizes* sizes)
{
    std::vector<std::string> lines;
    unsigned size, eraseSize;
    // The values pass the same check as at creation, so after true the erase size can be used as a
    // divisor. On false `sizes` is left alone.
    if (!simReadLines(flashFile(node, ".geometry"), &lines) || lines.empty() ||
        sscanf(lines[0].c_str(), "size %u erasesize %u", &size, &eraseSize) != 2 ||
        simFlashGeometryProblem({size, eraseSize}))
        return false;
    *sizes = {size, eraseSize};
    return true;
}

// Stores the bytes as given, past the rules of flashModelWrite: old contents are replaced rather
// than ANDed, and locks, fault switches and the trace are not consulted.
int simFlashProgram(std::string_view node, uint32_t offset, std::span<const uint8_t> bytes)
{
    SimFlashSizes g;
    if (!simFlashGeometry(node, &g)) {
        errno = ENODEV;
        return -1;
    }
    // An offset equal to the size is accepted with no bytes to store. The order of the tests keeps
    // the subtraction from wrapping.
    if (offset > g.size || bytes.size() > g.size - offset) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(flashFile(node).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool ok = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok ? 0 : -1;
}

std::string simFlashContents(std::string_view node) { return simReadFile(flashFile(node)); }

std::string simFlashLocks(std::string_view node) { return simReadFile(flashFile(node, ".locks")); }

// Just the access mode and the sync flags reach the contents file, so an O_TRUNC on the node does
// not empty the flash and an O_CREAT does not make a partition.
int flashModelOpen(std::string_view node, int fd, int flags)
{
    // No partition behind the node: as a node whose driver is missing.
    int contents = ::open(flashFile(node).c_str(), (flags & (O_ACCMODE | O_SYNC | O_DSYNC)) | O_CLOEXEC);
    if (contents < 0) {
        errno = ENXIO;
        return -1;
    }
    // Puts the contents file behind the caller's own descriptor number, so that later reads and
    // seeks on `fd` work on the contents. The extra descriptor is then no longer needed.
    int rc = ::dup3(contents, fd, flags & O_CLOEXEC);
    int saved = errno;
    ::close(contents);
    errno = saved;
    return rc < 0 ? -1 : 0;
}

ssize_t flashModelRead(int fd, void* buf, size_t len)
{
    int saved = errno;
    std::string_view node = simOpenNodePath(fd);
    // Asked before the read moves the position, so that the trace shows where it began.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    std::string text = region("read", static_cast<uint32_t>(at), static_cast<uint32_t>(len));
    if (simFault("refuse-read", node))
        return refuse(node, text, EIO);
    // The lookups above may have changed errno; the caller's value is put back before the read,
    // which sets its own on failure.
    errno = saved;
    // The contents file ends where the partition ends: a read past it is short.
    ssize_t n = ::read(fd, buf, len);
    if (n < 0)
        return refuse(node, text, errno);
    if (static_cast<size_t>(n) < len)
        text += " short " + std::to_string(n);
    simTrace(node, text);
    return n;
}

ssize_t flashModelWrite(int fd, const void* buf, size_t len)
{
    int saved = errno;
    std::string_view node = simOpenNodePath(fd);
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    std::string text = region("write", static_cast<uint32_t>(at), static_cast<uint32_t>(len));
    SimFlashSizes g;
    int flags = ::fcntl(fd, F_GETFL);
    if (at < 0 || flags < 0 || !simFlashGeometry(node, &g))
        return refuse(node, text, EIO);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return refuse(node, text, EBADF);
    if (simFault("refuse-write", node))
        return refuse(node, text, EIO);
    // Comes before the test for an empty write, so at the end of the partition even a write of no
    // bytes gets ENOSPC.
    if (static_cast<uint64_t>(at) >= g.size)
        return refuse(node, text, ENOSPC);
    // A write across the end is cut to what fits: 0x20 bytes at 0xFFFF0 of a 1 MiB partition
    // become 0x10, and the caller sees a short count.
    uint64_t count = std::min<uint64_t>(len, g.size - static_cast<uint64_t>(at));
    if (count == 0) {
        simTrace(node, text);
        errno = saved;
        return 0;
    }
    // One locked block in the range refuses the whole write, including bytes meant for unlocked
    // blocks before it.
    if (blocksLocked(node, g, static_cast<uint64_t>(at), count))
        return refuse(node, text, EROFS);
    // The bytes ahead of a power cut are programmed before the power goes. With 100 of 300
    // reached, the flash keeps 100 programmed bytes and 200 old ones, as a later process will find
    // them.
    uint64_t reached = bytesBeforePowerCut(node, count);
    bool sync = (flags & (O_SYNC | O_DSYNC)) != 0;
    // Programming uses a descriptor of its own, so the position of `fd` has to be moved on
    // separately afterwards.
    if (!program(node, static_cast<uint64_t>(at), static_cast<const uint8_t*>(buf), reached, sync))
        return refuse(node, text, EIO);
    if (reached < count) {
        simTrace(node, text + " power cut after " + std::to_string(reached));
        simPowerCut();
    }
    ::lseek(fd, at + static_cast<off_t>(count), SEEK_SET);
    if (count < len)
        text += " short " + std::to_string(count);
    simTrace(node, text);
    errno = saved;
    return static_cast<ssize_t>(count);
}

off_t flashModelSeek(int fd, off_t offset, int whence)
{
    SimFlashSizes g;
    if (!simFlashGeometry(simOpenNodePath(fd), &g)) {
        errno = EIO;
        return -1;
    }
    off_t base = 0;
    if (whence == SEEK_CUR)
        base = ::lseek(fd, 0, SEEK_CUR);
    else if (whence == SEEK_END)
        base = static_cast<off_t>(g.size);
    else if (whence != SEEK_SET)
        base = -1;
    // The target may be anything from 0 to the size itself. Comparing the offset with the room on
    // either side avoids adding first, which could overflow: from 0x8000 in a partition of
    // 0x10000, offsets from -0x8000 to 0x8000 pass.
    if (base < 0 || offset < -base || offset > static_cast<off_t>(g.size) - base) {
        errno = EINVAL;
        return -1;
    }
    return ::lseek(fd, base + offset, SEEK_SET);
}

int flashModelIoctl(int fd, unsigned long request, void* arg)
{
    int saved = errno;
    std::string_view node = simOpenNodePath(fd);
    SimFlashSizes g;
    // Every request needs the geometry, so this failure comes before the request has a name for
    // the trace.
    if (!simFlashGeometry(node, &g))
        return refuse(node, "request", EIO);
    if (request == MEMGETINFO) {
        // The switch is asked before the null check, so with both in play the caller gets EIO, not
        // EFAULT.
        if (simRequestRefused(node, "info", "info"))
            return -1;
        if (!arg)
            return refuse(node, "info", EFAULT);
        // Zeroed first, so that fields not set below reach the caller as zero.
        mtd_info_user info{};
        info.type = MTD_NORFLASH;
        info.flags = MTD_CAP_NORFLASH;
        info.size = g.size;
        info.erasesize = g.eraseSize;
        info.writesize = 1;
        memcpy(arg, &info, sizeof info);
        simTrace(node, "info size " + std::to_string(g.size) + " erasesize " + std::to_string(g.eraseSize));
        errno = saved;
        return 0;
    }
    // The name serves as the trace text and as the end of the switch kind, "refuse-erase" for
    // example. Null marks a request this model does not know.
    const char* name = request == MEMERASE    ? "erase"
                       : request == MEMLOCK   ? "lock"
                       : request == MEMUNLOCK ? "unlock"
                                              : nullptr;
    if (!name) {
        char text[48];
        snprintf(text, sizeof text, "request 0x%lx", request);
        return refuse(node, text, ENOTTY);
    }
    if (!arg)
        return refuse(node, name, EFAULT);
    erase_info_user r;
    memcpy(&r, arg, sizeof r);
    std::string text = region(name, r.start, r.length);
    // The character device takes these only from a descriptor open for writing.
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        return refuse(node, text, EPERM);
    if (simRequestRefused(node, name, text))
        return -1;
    if (!insideDevice(g, r))
        return refuse(node, text, EINVAL);
    // Stands between the two region checks on purpose: an empty region inside the device succeeds
    // even if its start is not on a block boundary.
    if (r.length == 0) {
        simTrace(node, text);
        errno = saved;
        return 0;
    }
    if (!wholeBlocks(g, r))
        return refuse(node, text, EINVAL);
    bool done;
    // Locks hold back the erase but not the lock requests themselves, as otherwise a locked block
    // could never be unlocked. One locked block refuses the whole erase before any block is
    // cleared.
    if (request == MEMERASE) {
        if (blocksLocked(node, g, r.start, r.length))
            return refuse(node, text, EROFS);
        // A worn-out block takes the erase and keeps its bits: only a read-back shows it.
        done = simFault("worn-erase", node) || eraseRegion(node, r) == 0;
    } else {
        done = setLocks(node, g, r.start, r.length, request == MEMLOCK ? locked : unlocked);
    }
    // Whatever went wrong with the files underneath, the caller sees EIO, as from a failing
    // device.
    if (!done)
        return refuse(node, text, EIO);
    simTrace(node, text);
    errno = saved;
    return 0;
}
