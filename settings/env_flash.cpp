#include "settings/env_flash.h"

#include "board/board.h"
#include "board/mtd_device.h"
#include "settings/env_crc32.h"
#include "settings/env_device.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_mtd.h"
#include "settings/env_node.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// The flash node, or -1 after a message (a node of another type is refused
// with its own).
int openFlash(const char* name, int flags)
{
    int fd = env_open_node(name, flags, EnvNodeKind::flash);
    if (fd < 0 && fd != env_node_refused)
        env_report("Can't open %s: %s\n", name);
    return fd < 0 ? -1 : fd;
}

// The saved tail of the sector and the room to read it back: one buffer,
// whose allocation can fail with its own message (a device table may name
// a sector of up to 4 GiB).
struct SectorTail {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    std::span<uint8_t> saved() const { return {bytes.get(), size}; }
    std::span<uint8_t> readBack() const { return {bytes.get() + size, size}; }
};

bool allocateTail(uint32_t size, SectorTail* tail)
{
    if (size == 0)
        return true;
    // Twice a 32-bit size overflows a 32-bit size_t.
    size_t bytes;
    if (!__builtin_mul_overflow(size_t{size}, size_t{2}, &bytes))
        tail->bytes.reset(new (std::nothrow) uint8_t[bytes]);
    if (!tail->bytes) {
        fprintf(stderr, "Cannot malloc %X bytes: %s\n", size, strerror(ENOMEM));
        errno = ENOMEM;
        return false;
    }
    tail->size = size;
    return true;
}

// A write is done only when the sector reads back as written.
int readBack(int fd, const EnvDevice& dev, std::span<const uint8_t> stored, const SectorTail& tail)
{
    const char* name = dev.device_name;
    std::array<uint8_t, env_stored_size> image;
    if (boardSeek(fd, dev.device_offset, SEEK_SET) < 0) {
        env_report("Read back error on %s: %s\n", name);
        return -1;
    }
    EnvMtdVerify v = env_mtd_verify(fd, stored, image);
    if (v.check == EnvMtdCheck::same && tail.size != 0) {
        v = env_mtd_verify(fd, tail.saved(), tail.readBack());
        v.differsAt += env_stored_size;
    }
    if (v.check == EnvMtdCheck::unreadable) {
        env_report("Read back error on %s: %s\n", name);
        return -1;
    }
    if (v.check == EnvMtdCheck::differs) {
        fprintf(stderr, "Verify error on %s: the sector does not read back as written (byte 0x%zX of it differs)\n",
                name, v.differsAt);
        errno = EIO;
        return -1;
    }
    return 0;
}

// Steps 3 to 9 of a write: save the tail, erase, write the image and the tail,
// and read the sector back.
int writeSector(int fd, const EnvDevice& dev)
{
    const char* name = dev.device_name;
    SectorTail tail;
    if (!allocateTail(dev.sector_size - static_cast<uint32_t>(env_stored_size), &tail))
        return -1;
    if (tail.size != 0) {
        if (boardSeek(fd, off_t{dev.device_offset} + off_t{env_stored_size}, SEEK_SET) < 0) {
            env_report("1st seek error on %s: %s\n", name);
            return -1;
        }
        if (!env_mtd_read(fd, tail.saved())) {
            env_report("read error on %s: %s\n", name);
            return -1;
        }
        // The tail lives only in memory between the erase and its write: a
        // power cut there loses it. Whatever it held is gone by now; say so.
        std::span<uint8_t> saved = tail.saved();
        if (std::all_of(saved.begin(), saved.end(), [](uint8_t b) { return b == 0xFF; }))
            fprintf(stderr,
                    "Note: the rest of the sector on %s (%zu bytes behind the image) reads erased and is written "
                    "back erased; if it held anything, that was lost before this write\n",
                    name, tail.size);
    }
    if (!env_mtd_erase(fd, dev.device_offset, dev.sector_size, dev.sector_size)) {
        env_report("MTD erase error on %s: %s\n", name);
        return -1;
    }
    if (boardSeek(fd, dev.device_offset, SEEK_SET) < 0) {
        env_report("2nd seek error on %s: %s\n", name);
        return -1;
    }
    const std::array<uint8_t, env_stored_size> stored = env_stored_form();
    if (!env_mtd_write(fd, std::span(stored).first<4>())) {
        env_report("CRC write error on %s: %s\n", name);
        return -1;
    }
    printf(env_size_line, static_cast<unsigned>(env_size));
    if (!env_mtd_write(fd, std::span(stored).subspan<4>())) {
        env_report("Write error on(1) %s: %s\n", name);
        return -1;
    }
    if (tail.size != 0 && !env_mtd_write(fd, tail.saved())) {
        env_report("write error on %s: %s\n", name);
        return -1;
    }
    return readBack(fd, dev, stored, tail);
}

int writeFlash(const EnvDevice& dev)
{
    const char* name = dev.device_name;
    // A sector smaller than the image has no room for it: its tail size would
    // be negative. Refused before anything is unlocked or erased.
    if (dev.sector_size < env_stored_size) {
        fprintf(stderr, "Sector size 0x%X of %s is smaller than the image (0x%X bytes): nothing written\n",
                dev.sector_size, name, static_cast<unsigned>(env_stored_size));
        errno = EINVAL;
        return -1;
    }
    int fd = openFlash(name, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    erase_info_user sector = {dev.device_offset, dev.sector_size};
    // A device without locks writes as it is: the result does not matter.
    boardIoctl(fd, MEMUNLOCK, &sector);
    int rc = writeSector(fd, dev);
    int saved = errno;
    // Locked again whatever happened, as a good write leaves it. A device
    // without locks says so (EOPNOTSUPP); any other refusal leaves the
    // sector open to stray writes, and the write is not done.
    if (boardIoctl(fd, MEMLOCK, &sector) != 0 && errno != EOPNOTSUPP && errno != ENOTTY) {
        env_report("Cannot lock the sector of %s again: %s; it is left unlocked\n", name);
        if (rc == 0) {
            rc = -1;
            saved = errno;
        }
    }
    if (boardClose(fd) != 0) {
        env_report("I/O error on %s: %s\n", name);
        return -1;
    }
    errno = saved;
    return rc;
}

int readSector(int fd, const EnvDevice& dev)
{
    const char* name = dev.device_name;
    if (boardSeek(fd, dev.device_offset, SEEK_SET) < 0) {
        env_report("seek error on %s: %s\n", name);
        return -1;
    }
    std::array<uint8_t, 4> crc;
    if (!env_mtd_read(fd, crc)) {
        env_report("CRC read error on %s: %s\n", name);
        return -1;
    }
    env_image.crc = env_crc_from_bytes(crc);
    ssize_t got;
    if (!env_mtd_read(fd, {reinterpret_cast<uint8_t*>(env_image.data.data()), env_size}, &got)) {
        fprintf(stderr, "Read error on , %s: %s:%X,%X\n", name, strerror(errno), static_cast<uint32_t>(got),
                static_cast<unsigned>(env_size));
        return -1;
    }
    return 0;
}

int readFlash(const EnvDevice& dev)
{
    const char* name = dev.device_name;
    int fd = openFlash(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    env_image.data.fill('\0');
    int rc = readSector(fd, dev);
    int saved = errno;
    if (boardClose(fd) != 0) {
        env_report("I/O error on %s: %s\n", name);
        return -1;
    }
    errno = saved;
    return rc;
}

// A holder of the flash lock that hangs is given up on after this many seconds.
constexpr int flashLockSeconds = 10;

}   // namespace

int env_flash_io(int mode)
{
    const EnvDevice& dev = env_devices[static_cast<size_t>(env_dev_current)];
    return mode == env_io_write ? writeFlash(dev) : readFlash(dev);
}

int env_flash_lock(int operation)
{
    return env_mtd_lock(env_devices[0].device_name, operation, flashLockSeconds, "flash operation", "done");
}

int env_flash_read_locked()
{
    env_dev_current = 0;
    int lock = env_flash_lock(LOCK_SH);
    if (lock < 0)
        return env_error();
    int rc = env_flash_io(env_io_read) != 0 ? env_error() : 0;
    env_mtd_unlock(lock);
    return rc;
}

int env_flash_check_crc()
{
    if (env_crc_matches())
        return 0;
    fputs(env_bad_crc_warning, stderr);
    fprintf(stderr, env_default_address_line, static_cast<const void*>(default_environment.data()));
    env_copy_default();
    fprintf(stderr, env_default_address_line, static_cast<const void*>(default_environment.data()));
    return -1;
}

bool env_flash_copy_whole()
{
    const EnvDevice& dev = env_devices[0];
    int fd = boardOpen(dev.device_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A short wait: this only chooses which repair to offer.
    struct stat st;
    std::array<uint8_t, env_stored_size> stored;
    bool read = boardFstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && env_flock_within(fd, LOCK_SH, 1) &&
                boardSeek(fd, dev.device_offset, SEEK_SET) >= 0 && env_mtd_read(fd, stored);
    boardClose(fd);
    return read && env_stored_whole(stored);
}

int env_init_flash()
{
    if (env_check_device() != 0)
        return -1;
    if (int rc = env_flash_read_locked(); rc != 0)
        return rc;
    return env_flash_check_crc();
}
