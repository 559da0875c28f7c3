/*
 * Erases, writes, reads back and compares flash through an open descriptor, and serialises
 * processes with a file lock on the device. Write, read and verify work at the descriptor's
 * current offset and move it on, so a caller rewinds between writing and verifying. Failures are
 * told through errno, which is filled in where a short transfer would leave it unset.
 */
#include "settings/env_mtd.h"

#include "board/board.h"
#include "board/mtd_device.h"
#include "settings/env_node.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

bool env_mtd_erase(int fd, uint32_t start, uint64_t length, uint32_t block)
{
    // A block size of 0 would never advance, so it ends the loop at once. A partly covered last
    // block is erased whole: length 100000 with blocks of 65536 erases at 0 and at 65536.
    for (uint64_t at = 0; block != 0 && at < length; at += block) {
        erase_info_user region = {static_cast<uint32_t>(start + at), block};
        if (boardIoctl(fd, MEMERASE, &region) != 0)
            return false;
    }
    return true;
}

bool env_mtd_write(int fd, std::span<const uint8_t> bytes)
{
    ssize_t n = boardWrite(fd, bytes.data(), bytes.size());
    if (n >= 0 && static_cast<size_t>(n) != bytes.size())
        errno = ENOSPC;   // the region runs past the device's end
    return n >= 0 && static_cast<size_t>(n) == bytes.size();
}

bool env_mtd_read(int fd, std::span<uint8_t> bytes, ssize_t* got)
{
    ssize_t n = boardRead(fd, bytes.data(), bytes.size());
    if (got)
        *got = n;
    if (n >= 0 && static_cast<size_t>(n) != bytes.size())
        errno = EIO;
    return n >= 0 && static_cast<size_t>(n) == bytes.size();
}

EnvMtdVerify env_mtd_verify(int fd, std::span<const uint8_t> expected, std::span<uint8_t> readBack)
{
    EnvMtdVerify v{EnvMtdCheck::same, 0, 0};
    // A larger buffer is cut to the expected size, so stale bytes behind it are never compared.
    std::span<uint8_t> back = readBack.first(expected.size());
    if (!env_mtd_read(fd, back, &v.got)) {
        v.check = EnvMtdCheck::unreadable;
        return v;
    }
    if (memcmp(back.data(), expected.data(), expected.size()) == 0)
        return v;
    // Needs no bound, because memcmp has already found a difference within the range.
    while (back[v.differsAt] == expected[v.differsAt])
        ++v.differsAt;
    v.check = EnvMtdCheck::differs;
    errno = EIO;
    return v;
}

int env_mtd_lock(const char* device, int operation, int seconds, const char* who, const char* what)
{
    int fd = env_open_node(device, O_RDONLY | O_CLOEXEC, EnvNodeKind::flash);
    if (fd == env_node_refused)
        return -1;
    if (fd < 0) {
        env_report("Can't open %s: %s\n", device);
        return -1;
    }
    if (env_flock_within(fd, operation, seconds))
        return fd;
    // Kept because printing and closing can both change errno, which the caller reads.
    int saved = errno;
    if (saved == EWOULDBLOCK)
        fprintf(stderr, "%s: another %s held it for %d s; gave up, nothing %s\n", device, who, seconds, what);
    else
        env_report("Cannot lock %s: %s\n", device);
    boardClose(fd);
    errno = saved;
    return -1;
}

void env_mtd_unlock(int fd)
{
    int saved = errno;
    boardClose(fd);
    errno = saved;
}
