#include "settings/env_flash.h"

#include "board/board.h"
#include "board/board_io.h"
#include "board/board_paths.h"
#include "board/mtd_device.h"
#include "settings/env_copy.h"
#include "settings/env_crc32.h"
#include "settings/env_device.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"
#include "settings/env_node.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace {

// The error number of a failed step; never 0, so that it never reads as success.
int failure()
{
    return errno != 0 ? errno : EIO;
}

void report(const char* format, const char* device)
{
    fprintf(stderr, format, device, strerror(errno));
}

// The flash node, or -1 after a message (a node of another type is refused
// with its own).
int openFlash(const char* name, int flags)
{
    int fd = env_open_node(name, flags, EnvNodeKind::flash);
    if (fd < 0 && fd != env_node_refused)
        report("Can't open %s: %s\n", name);
    return fd < 0 ? -1 : fd;
}

// One flash step moves exactly `len` bytes: a short count is a failure too.
bool writeExactly(int fd, const void* buf, size_t len)
{
    ssize_t n = boardWrite(fd, buf, len);
    if (n >= 0 && static_cast<size_t>(n) != len)
        errno = ENOSPC;   // the region runs past the device's end
    return n >= 0 && static_cast<size_t>(n) == len;
}

bool readExactly(int fd, void* buf, size_t len, ssize_t* got = nullptr)
{
    ssize_t n = boardRead(fd, buf, len);
    if (got)
        *got = n;
    if (n >= 0 && static_cast<size_t>(n) != len)
        errno = EIO;
    return n >= 0 && static_cast<size_t>(n) == len;
}

// A write is done only when the sector reads back as written: a worn block
// that kept its bits through the erase, or a write that took fewer bits than
// asked, shows nowhere else.
int readBack(int fd, const EnvDevice& dev, const uint8_t (&crc)[4], uint32_t tailSize, const uint8_t* tail)
{
    const char* name = dev.device_name;
    std::array<uint8_t, env_stored_size> image;
    std::vector<uint8_t> tailRead(tailSize);
    if (boardSeek(fd, dev.device_offset, SEEK_SET) < 0 || !readExactly(fd, image.data(), image.size()) ||
        (tailSize != 0 && !readExactly(fd, tailRead.data(), tailSize))) {
        report("Read back error on %s: %s\n", name);
        return -1;
    }
    size_t differs = SIZE_MAX;
    if (memcmp(image.data(), crc, 4) != 0 || memcmp(image.data() + 4, env_image.data.data(), env_size) != 0) {
        for (size_t i = 0; i < image.size() && differs == SIZE_MAX; ++i)
            if (image[i] != (i < 4 ? crc[i] : static_cast<uint8_t>(env_image.data[i - 4])))
                differs = i;
    } else if (tailSize != 0 && memcmp(tailRead.data(), tail, tailSize) != 0) {
        for (size_t i = 0; i < tailSize && differs == SIZE_MAX; ++i)
            if (tailRead[i] != tail[i])
                differs = env_stored_size + i;
    }
    if (differs != SIZE_MAX) {
        fprintf(stderr, "Verify error on %s: the sector does not read back as written (byte 0x%zX of it differs)\n",
                name, differs);
        errno = EIO;
        return -1;
    }
    return 0;
}

// Steps 3 to 9 of a write: save the tail, erase, write the image and the tail,
// and read the sector back.
int writeSector(int fd, const EnvDevice& dev, uint32_t tailSize, uint8_t** tail)
{
    const char* name = dev.device_name;
    if (tailSize != 0) {
        *tail = static_cast<uint8_t*>(malloc(tailSize));
        if (!*tail) {
            fprintf(stderr, "Cannot malloc %X bytes: %s\n", tailSize, strerror(errno));
            return -1;
        }
        if (boardSeek(fd, off_t{dev.device_offset} + off_t{env_stored_size}, SEEK_SET) < 0) {
            report("1st seek error on %s: %s\n", name);
            return -1;
        }
        if (!readExactly(fd, *tail, tailSize)) {
            report("read error on %s: %s\n", name);
            return -1;
        }
        // The tail lives only in memory between the erase and its write: a
        // power cut there loses it. Whatever it held is gone by now; say so.
        uint8_t* end = *tail + tailSize;
        if (std::find_if(*tail, end, [](uint8_t b) { return b != 0xFF; }) == end)
            fprintf(stderr,
                    "Note: the rest of the sector on %s (%u bytes behind the image) reads erased and is written "
                    "back erased; if it held anything, that was lost before this write\n",
                    name, tailSize);
    }
    erase_info_user sector = {dev.device_offset, dev.sector_size};
    if (boardIoctl(fd, MEMERASE, &sector) != 0) {
        report("MTD erase error on %s: %s\n", name);
        return -1;
    }
    if (boardSeek(fd, dev.device_offset, SEEK_SET) < 0) {
        report("2nd seek error on %s: %s\n", name);
        return -1;
    }
    uint8_t crc[4];
    for (int i = 0; i < 4; ++i)
        crc[i] = static_cast<uint8_t>(env_image.crc >> (24 - 8 * i));
    if (!writeExactly(fd, crc, sizeof crc)) {
        report("CRC write error on %s: %s\n", name);
        return -1;
    }
    printf(env_size_line, static_cast<unsigned>(env_size));
    if (!writeExactly(fd, env_image.data.data(), env_size)) {
        report("Write error on(1) %s: %s\n", name);
        return -1;
    }
    if (tailSize != 0 && !writeExactly(fd, *tail, tailSize)) {
        report("write error on %s: %s\n", name);
        return -1;
    }
    return readBack(fd, dev, crc, tailSize, *tail);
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
    uint8_t* tail = nullptr;
    int rc = writeSector(fd, dev, dev.sector_size - static_cast<uint32_t>(env_stored_size), &tail);
    int saved = errno;
    free(tail);
    // Locked again whatever happened, as a good write leaves it. A device
    // without locks says so (EOPNOTSUPP); any other refusal leaves the
    // sector open to stray writes, and the write is not done.
    if (boardIoctl(fd, MEMLOCK, &sector) != 0 && errno != EOPNOTSUPP && errno != ENOTTY) {
        report("Cannot lock the sector of %s again: %s; it is left unlocked\n", name);
        if (rc == 0) {
            rc = -1;
            saved = errno;
        }
    }
    if (boardClose(fd) != 0) {
        report("I/O error on %s: %s\n", name);
        return -1;
    }
    errno = saved;
    return rc;
}

int readSector(int fd, const EnvDevice& dev)
{
    const char* name = dev.device_name;
    if (boardSeek(fd, dev.device_offset, SEEK_SET) < 0) {
        report("seek error on %s: %s\n", name);
        return -1;
    }
    uint8_t crc[4];
    if (!readExactly(fd, crc, sizeof crc)) {
        report("CRC read error on %s: %s\n", name);
        return -1;
    }
    env_image.crc = uint32_t{crc[0]} << 24 | uint32_t{crc[1]} << 16 | uint32_t{crc[2]} << 8 | crc[3];
    ssize_t got;
    if (!readExactly(fd, env_image.data.data(), env_size, &got)) {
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
        report("I/O error on %s: %s\n", name);
        return -1;
    }
    errno = saved;
    return rc;
}

// The loaded flash image's CRC: 0 when it matches; otherwise the warning,
// the default entries over the start of data (crc keeps the value read), -1.
int checkFlashCrc()
{
    uint32_t stored = env_image.crc;
    env_update_crc();
    uint32_t computed = env_image.crc;
    env_image.crc = stored;
    if (computed == stored)
        return 0;
    fputs(env_bad_crc_warning, stderr);
    fprintf(stderr, env_default_address_line, static_cast<const void*>(default_environment.data()));
    env_copy_default();
    fprintf(stderr, env_default_address_line, static_cast<const void*>(default_environment.data()));
    return -1;
}

// Our processes serialise on a file lock of the flash device itself, taken
// on a descriptor of its own for the whole operation: a write (load, erase,
// image, tail, read-back) exclusively, the read of a copy shared, so that no
// writer erases a sector while another saves its tail or reads the image.
// The kernel drops the lock when its holder dies; a holder that hangs is
// given up on after this many seconds.
constexpr int flashLockSeconds = 10;

// The lock descriptor, or -1 after a message.
int lockFlash(int operation)
{
    const char* name = env_devices[0].device_name;
    int fd = openFlash(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!env_flock_within(fd, operation, flashLockSeconds)) {
        int saved = errno;
        if (saved == EWOULDBLOCK)
            fprintf(stderr, "%s: another flash operation held it for %d s; gave up, nothing done\n", name,
                    flashLockSeconds);
        else
            report("Cannot lock %s: %s\n", name);
        boardClose(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Closing the descriptor drops the lock.
void unlockFlash(int fd)
{
    int saved = errno;
    boardClose(fd);
    errno = saved;
}

// Row 0's flash read under the shared lock: 0, or the error number.
int readLocked()
{
    env_dev_current = 0;
    int lock = lockFlash(LOCK_SH);
    if (lock < 0)
        return failure();
    int rc = env_flash_io(env_io_read) != 0 ? failure() : 0;
    unlockFlash(lock);
    return rc;
}

// What a write that replaces the flash copy found there.
enum class FlashCopy { whole, damaged, failed };

// Loads the flash copy as env_init_flash does, but a damaged copy is no
// reason to stop a write that replaces it: a copy cut by a power cut could
// otherwise never be written again. Says nothing about a damaged copy; the
// writer says it replaces one.
FlashCopy loadForReplacement()
{
    env_dev_current = 0;
    if (env_flash_io(env_io_read) != 0)
        return FlashCopy::failed;
    uint32_t stored = env_image.crc;
    env_update_crc();
    bool whole = env_image.crc == stored;
    env_image.crc = stored;
    return whole ? FlashCopy::whole : FlashCopy::damaged;
}

// "The flash copy on /dev/mtd2" where it begins a message.
std::string flashCopyName(bool first = false)
{
    return std::string(first ? "The" : "the") + " flash copy on " + env_devices[0].device_name;
}

// A copy with a valid CRC can still be no settings image at all, or one
// without the unit's identity: it replaces nothing then.
int checkCopy(const char* source, const char* target, EnvIdentity identity)
{
    return env_copy_check(std::span<const char, env_size>(env_image.data), source, target, identity);
}

void warnReplacingDamaged(const char* source)
{
    fprintf(stderr, "Warning: the flash copy on %s is damaged (bad CRC); it is being replaced by %s\n",
            env_devices[0].device_name, source);
}

} // namespace

int env_flash_io(int mode)
{
    const EnvDevice& dev = env_devices[static_cast<size_t>(env_dev_current)];
    return mode == env_io_write ? writeFlash(dev) : readFlash(dev);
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
                boardSeek(fd, dev.device_offset, SEEK_SET) >= 0 && readExactly(fd, stored.data(), stored.size());
    boardClose(fd);
    if (!read)
        return false;
    return env_stored_whole(stored);
}

int env_init_flash()
{
    if (env_check_device() != 0)
        return -1;
    if (int rc = readLocked(); rc != 0)
        return rc;
    return checkFlashCrc();
}

namespace {

int fromFileLocked()
{
    FlashCopy copy = loadForReplacement();
    if (copy == FlashCopy::failed)
        return -1;
    int fd = env_open_node(pathEnvData, O_RDONLY | O_CLOEXEC, EnvNodeKind::regular);
    if (fd < 0)
        return -1;
    std::array<uint8_t, env_stored_size> stored;
    size_t got = 0;
    bool read = boardReadFull(fd, stored.data(), stored.size(), &got);
    int saved = errno;
    boardClose(fd);
    // A short file would leave the end of the flash's data behind its own:
    // an image that nobody wrote, under a CRC that makes it look whole.
    if (!read) {
        fprintf(stderr, "Cannot read %s: %s; the flash is left as it is\n", pathEnvData, strerror(saved));
        return -1;
    }
    if (got < stored.size()) {
        fprintf(stderr, "%s holds %zu of the image's %zu bytes; the flash is left as it is\n", pathEnvData, got,
                stored.size());
        return -1;
    }
    // The flash copy is what a damaged settings file is restored from: a
    // file that fails its own CRC check must not reach it under a fresh CRC
    // that makes it look whole.
    if (!env_stored_whole(stored)) {
        env_report_damaged(pathEnvData, got, copy == FlashCopy::whole ? EnvFlashState::whole : EnvFlashState::damaged);
        return -1;
    }
    memcpy(env_image.data.data(), stored.data() + 4, env_size);
    env_update_crc();
    if (checkCopy(pathEnvData, flashCopyName().c_str(), EnvIdentity::keep) != 0)
        return -1;
    if (copy == FlashCopy::damaged)
        warnReplacingDamaged(pathEnvData);
    if (env_flash_io(env_io_write) != 0) {
        fputs("Error: can't write fw_env to flash\n", stderr);
        return -1;
    }
    return 0;
}

int importLocked(const char* path, EnvIdentity identity)
{
    FlashCopy copy = loadForReplacement();
    if (copy == FlashCopy::failed)
        return -1;
    int fd = env_open_node(path, O_RDONLY | O_CLOEXEC, EnvNodeKind::regular);
    if (fd == env_node_refused)
        return -1;
    if (fd < 0) {
        report("Can't open %s: %s\n", path);
        return -1;
    }
    // A shorter file replaces only its own length; the rest is the flash's.
    size_t got = 0;
    bool read = boardReadFull(fd, env_image.data.data(), env_size, &got);
    int saved = errno;
    boardClose(fd);
    if (!read) {
        fprintf(stderr, "Cannot read %s: %s; the flash is left as it is\n", path, strerror(saved));
        return -1;
    }
    if (copy == FlashCopy::damaged) {
        // The bytes behind a short file would be the damaged copy's, made to
        // look whole by a fresh CRC: only a whole data area replaces it.
        if (got < env_size) {
            fprintf(stderr,
                    "%s holds %zu of the data area's %zu bytes, and the flash copy on %s is damaged (bad CRC): "
                    "only a whole data area replaces it; the flash is left as it is\n",
                    path, got, env_size, env_devices[0].device_name);
            return -1;
        }
        warnReplacingDamaged(path);
    }
    if (checkCopy(path, flashCopyName().c_str(), identity) != 0)
        return -1;
    env_update_crc();
    if (env_flash_io(env_io_write) != 0) {
        fputs("Error: can't write fw_env to flash\n", stderr);
        return -1;
    }
    return 0;
}

// A write's whole operation under the exclusive lock of row 0's device.
template <typename Write>
int writeLocked(Write write)
{
    if (env_check_device() != 0)
        return -1;
    int lock = lockFlash(LOCK_EX);
    if (lock < 0)
        return -1;
    int rc = write();
    unlockFlash(lock);
    return rc;
}

} // namespace

int env_flash_from_file() { return writeLocked(fromFileLocked); }

int env_flash_import_main(int argc, const char* const argv[])
{
    if (argc != 2)
        return -1;
    return env_flash_import(argv[1], EnvIdentity::keep);
}

int env_flash_import(const char* path, EnvIdentity identity)
{
    return writeLocked([path, identity] { return importLocked(path, identity); });
}

namespace {

// Flash to the settings file under the settings lock, held from the read of
// the flash to the file's replacement: an update beside it then comes
// wholly before or wholly after it, never loaded before and written after.
template <typename Replace>
int replaceSettingsFile(Replace replace)
{
    bool taken;
    if (int rc = env_writer_lock(pathEnvData, &taken); rc != 0)
        return rc;
    int rc = replace();
    env_writer_unlock(taken);
    return rc;
}

int restoreLocked(EnvIdentity identity)
{
    if (int rc = readLocked(); rc != 0)
        return rc;
    // The default entries under the flash's CRC word would be a file that no
    // load accepts, in place of one that may well be good.
    if (checkFlashCrc() != 0) {
        fprintf(stderr, "The flash copy is damaged: %s is left as it is\n", pathEnvData);
        return -1;
    }
    if (checkCopy(flashCopyName(true).c_str(), pathEnvData, identity) != 0)
        return -1;
    if (env_file_io(env_io_write) != 0) {
        puts("111");
        return -1;
    }
    return 0;
}

// A flash that cannot be read (or whose lock was given up on) gives its
// error number, as every read of it does; a damaged copy or an unusable
// device table -1.
int flashReadResult(int rc)
{
    return rc > 0 ? rc : -1;
}

int toFileLocked(EnvIdentity identity)
{
    if (int rc = env_init_flash(); rc != 0)
        return flashReadResult(rc);
    if (checkCopy(flashCopyName(true).c_str(), pathEnvData, identity) != 0)
        return -1;
    int rc = env_file_io(env_io_write);
    puts("success!!!");
    if (rc != 0) {
        puts("111");
        return -1;
    }
    return 0;
}

} // namespace

int env_restore_from_flash(EnvIdentity identity)
{
    // The backup table names the same flash copy, so that a restore works
    // even when /etc/fw_env.config was edited or damaged.
    if (env_check_device_at(pathEnvBackupConfig) != 0)
        return 1;
    return replaceSettingsFile([identity] { return restoreLocked(identity); });
}

int env_flash_to_file(EnvIdentity identity)
{
    return replaceSettingsFile([identity] { return toFileLocked(identity); });
}

int env_flash_export_main(int argc, const char* const argv[])
{
    if (argc != 2)
        return -1;
    if (int rc = env_init_flash(); rc != 0)
        return flashReadResult(rc);
    // The bare data area, and four zero bytes where the image's CRC would end.
    std::array<uint8_t, env_stored_size> exported{};
    memcpy(exported.data(), env_image.data.data(), env_size);
    if (env_replace_file(argv[1], exported) != 0) {
        if (!env_write_unsynced)
            report("Cannot write %s: %s\n", argv[1]);
        return -1;
    }
    return 0;
}
