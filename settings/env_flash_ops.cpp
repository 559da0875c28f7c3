// The whole operations on the flash copy: between the flash, the settings
// file and a file the caller names.
#include "settings/env_flash.h"

#include "board/board.h"
#include "board/board_io.h"
#include "board/board_paths.h"
#include "settings/env_copy.h"
#include "settings/env_crc32.h"
#include "settings/env_device.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"
#include "settings/env_mtd.h"
#include "settings/env_node.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/file.h>

namespace {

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
    return env_crc_matches() ? FlashCopy::whole : FlashCopy::damaged;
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
    env_take_stored(stored);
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
        env_report("Can't open %s: %s\n", path);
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
    int lock = env_flash_lock(LOCK_EX);
    if (lock < 0)
        return -1;
    int rc = write();
    env_mtd_unlock(lock);
    return rc;
}

}   // namespace

int env_flash_from_file() { return writeLocked(fromFileLocked); }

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
    if (int rc = env_flash_read_locked(); rc != 0)
        return rc;
    // The default entries under the flash's CRC word would be a file that no
    // load accepts, in place of one that may well be good.
    if (env_flash_check_crc() != 0) {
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
int flashReadResult(int rc) { return rc > 0 ? rc : -1; }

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

}   // namespace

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

int env_flash_export(const char* path)
{
    if (int rc = env_init_flash(); rc != 0)
        return flashReadResult(rc);
    // The bare data area, and four zero bytes where the image's CRC would end.
    std::array<uint8_t, env_stored_size> exported{};
    memcpy(exported.data(), env_image.data.data(), env_size);
    if (env_replace_file(path, exported) != 0) {
        if (!env_write_unsynced)
            env_report("Cannot write %s: %s\n", path);
        return -1;
    }
    return 0;
}
