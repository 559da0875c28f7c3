#include "settings/env_mirror.h"

#include "board/board.h"
#include "board/board_io.h"
#include "board/board_paths.h"
#include "board/mtd_device.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "settings/env_mtd.h"
#include "settings/env_node.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <span>

int mtd_fd = -1;
int src_fd = -1;

namespace {

std::array<uint8_t, mtd_copy_chunk> fileChunk;
std::array<uint8_t, mtd_copy_chunk> readBack;

bool exitHandlerRegistered = false;

// Every copy must leave what it opened to a later one or to the exit
// handler, however often a long-lived caller mirrors: one handler per
// process, and the slots closed before they take new descriptors.
void takeSlots()
{
    if (!exitHandlerRegistered && atexit(mtd_close_at_exit) == 0)
        exitHandlerRegistered = true;
    mtd_close_at_exit();
}

uint32_t chunkOf(uint64_t remaining)
{
    return remaining < mtd_copy_chunk ? static_cast<uint32_t>(remaining) : static_cast<uint32_t>(mtd_copy_chunk);
}

// The copy's file steps. A failed open, rewind or short read is one that
// mtd_copy_file ends the process for; the mirror, which holds the flash
// flag, returns instead and releases it.
bool fatalFailure = false;

int openNode(const char* path, int flags, EnvNodeKind kind)
{
    int fd = env_open_node(path, flags, kind);
    if (fd == env_node_refused) {
        fatalFailure = true;
        return -1;
    }
    if (fd < 0) {
        env_report("Can't open %s: %s\n", path);
        fatalFailure = true;
        return -1;
    }
    return fd;
}

bool rewind(int fd)
{
    if (boardSeek(fd, 0, SEEK_SET) == 0)
        return true;
    fprintf(stderr, "Can't rewind descriptor %d: %s\n", fd, strerror(errno));
    fatalFailure = true;
    return false;
}

void reportShortRead(int fd, size_t got, size_t len, bool read)
{
    fprintf(stderr, "Short read on descriptor %d: %zu of %zu bytes%s%s\n", fd, got, len, read ? "" : ": ",
            read ? "" : strerror(errno));
}

bool readFull(int fd, void* buf, size_t len)
{
    size_t got = 0;
    bool read = boardReadFull(fd, buf, len, &got);
    if (read && got == len)
        return true;
    reportShortRead(fd, got, len, read);
    fatalFailure = true;
    return false;
}

int copy(const char* source, const char* device)
{
    fatalFailure = false;
    takeSlots();
    mtd_fd = openNode(device, O_RDWR | O_SYNC | O_CLOEXEC, EnvNodeKind::flash);
    if (mtd_fd < 0)
        return 1;
    mtd_info_user info;
    if (boardIoctl(mtd_fd, MEMGETINFO, &info) != 0 || info.erasesize == 0)
        return 1;
    src_fd = openNode(source, O_RDONLY | O_CLOEXEC, EnvNodeKind::regular);
    if (src_fd < 0)
        return 1;
    struct stat st;
    if (fstat(src_fd, &st) != 0)
        return 1;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > info.size)
        return 1;
    // Only the blocks the file covers.
    uint64_t blocks = (size + info.erasesize - 1) / info.erasesize;
    if (!env_mtd_erase(mtd_fd, 0, blocks * info.erasesize, info.erasesize))
        return 1;
    for (uint64_t remaining = size; remaining != 0;) {
        std::span<uint8_t> chunk = std::span(fileChunk).first(chunkOf(remaining));
        if (!readFull(src_fd, chunk.data(), chunk.size()) || !env_mtd_write(mtd_fd, chunk))
            return 1;
        remaining -= chunk.size();
    }
    if (!rewind(src_fd) || !rewind(mtd_fd))
        return 1;
    for (uint64_t remaining = size; remaining != 0;) {
        std::span<uint8_t> chunk = std::span(fileChunk).first(chunkOf(remaining));
        if (!readFull(src_fd, chunk.data(), chunk.size()))
            return 1;
        EnvMtdVerify v = env_mtd_verify(mtd_fd, chunk, readBack);
        if (v.check == EnvMtdCheck::unreadable) {
            reportShortRead(mtd_fd, v.got < 0 ? 0 : static_cast<size_t>(v.got), chunk.size(), v.got >= 0);
            fatalFailure = true;
        }
        if (v.check != EnvMtdCheck::same)
            return 1;
        remaining -= chunk.size();
    }
    return 0;
}

}   // namespace

int open_or_exit(const char* path, int flags)
{
    int fd = boardOpen(path, flags);
    if (fd < 0) {
        env_report("Can't open %s: %s\n", path);
        exit(1);
    }
    return fd;
}

void rewind_or_exit(int fd)
{
    if (!rewind(fd))
        exit(1);
}

void read_full_or_exit(int fd, void* buf, size_t len)
{
    if (!readFull(fd, buf, len))
        exit(1);
}

void mtd_close_at_exit()
{
    if (mtd_fd > 0)
        boardClose(mtd_fd);
    if (src_fd > 0)
        boardClose(src_fd);
    mtd_fd = -1;
    src_fd = -1;
}

int mtd_copy_file(const char* source, const char* device)
{
    int rc = copy(source, device);
    if (rc != 0 && fatalFailure)
        exit(1);
    return rc;
}

int env_mirror_copy = -1;

int env_mirror_to_flash()
{
    env_mirror_copy = -1;
    if (fpgaRead16(FPGA_FLASH_LOCK) == env_flash_lock_off)
        return 3;
    // Our own mirrors first queue on a file lock of the device, which the
    // kernel takes atomically and drops when its holder dies: only its
    // holder waits on the flag, so a stale flag is broken by one mirror, not
    // by every waiter at once. A holder that hangs is given up on.
    int lock = env_mtd_lock(pathMirrorDevice, LOCK_EX, env_mirror_lock_seconds, "mirror", "copied");
    if (lock < 0)
        return 1;
    // Read, then written: the register has no atomic exchange. A holder
    // that died never releases, so the flag is broken from the tenth wait on.
    // Mirroring switched off while we wait stays off.
    int result = 0;
    for (int pass = 1;; ++pass) {
        uint16_t flag = fpgaRead16(FPGA_FLASH_LOCK);
        if (flag == env_flash_lock_off) {
            result = 3;
            break;
        }
        if (flag == 0) {
            fpgaWrite16(FPGA_FLASH_LOCK, 1);
            puts("*");
            // A mirror that failed or differs from the file is no mirror.
            // Whatever failed, the flag is released: a flag left held
            // would cost the next mirror ten seconds.
            result = copy(pathEnvData, pathMirrorDevice) == 0 ? 0 : 1;
            env_mirror_copy = result;
            // Mirroring switched off meanwhile stays off: the release must
            // not write over the 3 (read, then written: a 3 written between
            // the two is still lost, as with any plain register).
            if (fpgaRead16(FPGA_FLASH_LOCK) == env_flash_lock_off)
                result = 3;
            else
                fpgaWrite16(FPGA_FLASH_LOCK, 0);
            break;
        }
        puts("-");
        boardUsleep(env_lock_wait_micros);
        if (pass >= env_flash_lock_passes && fpgaRead16(FPGA_FLASH_LOCK) != env_flash_lock_off)
            fpgaWrite16(FPGA_FLASH_LOCK, 0);
    }
    env_mtd_unlock(lock);
    return result;
}

int env_locked_set_mirror(const char* name, const char* value, int* mirrored)
{
    EnvLockedSet set = env_locked_update(name, value);
    *mirrored = env_mirror_to_flash();
    if (set.update != 0)
        return set.update;
    return *mirrored != 0 ? *mirrored : set.removal;
}
