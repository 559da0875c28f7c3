#include "settings/env_file.h"

#include "board/board.h"
#include "board/board_io.h"
#include "board/board_paths.h"
#include "settings/env_device.h"
#include "settings/env_flash.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"
#include "settings/env_node.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <unistd.h>

namespace {

// The file a write replaces: the end of the chain when `path` is a symbolic
// link, so that the link itself stays in place.
std::string replacedFile(const char* path)
{
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        ssize_t n = boardReadlink(target.c_str(), link, sizeof link - 1);
        if (n < 0)
            break;
        link[n] = '\0';
        if (link[0] == '/') {
            target = link;
        } else {
            size_t slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
    }
    return target;
}

std::string directoryOf(const std::string& file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string baseOf(const std::string& file)
{
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Temporary files are named TARGET.new-PID-RANDOM: the random part keeps the
// name from being guessed and planted in advance.
constexpr const char* temporaryInfix = ".new-";

// Creates the temporary file beside `target`, exclusively and without
// following a link planted at its name: the descriptor, or -1.
int createTemporary(const std::string& target, mode_t mode, std::string* temporary)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        char suffix[2 * sizeof random + 1];
        for (size_t i = 0; i < sizeof random; ++i)
            snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        *temporary = target + temporaryInfix + std::to_string(getpid()) + "-" + suffix;
        int fd = boardOpen(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A power cut between the creation of a temporary file and its rename leaves
// it behind. Those of `target` whose writer is gone are removed; one of a
// live process is its write in progress and stays.
void removeStaleTemporaries(const std::string& target)
{
    std::string dir = directoryOf(target);
    std::string prefix = baseOf(target) + temporaryInfix;
    DIR* d = boardOpendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        long pid = strtol(e->d_name + prefix.size(), nullptr, 10);
        if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) == 0)
            continue;
        if (pid > 0 && pid != getpid() && errno == EPERM)
            continue;   // alive, another user's
        boardUnlink((dir == "/" ? "/" : dir + "/").append(name).c_str());
    }
    closedir(d);
}

// A power cut must never leave a torn or empty settings file: the new image
// goes to a temporary file beside the old one, reaches the disk, and then
// takes the old one's name in one rename, which the directory sync makes
// lasting. The file keeps its owner and permission bits. Only a regular file, or a
// path where nothing stands yet, is replaced: anything else (a device node, a
// FIFO, a directory) is refused, as the reads refuse it.
int replaceFile(const char* path, const std::array<uint8_t, env_stored_size>& stored)
{
    std::string target = replacedFile(path);
    struct stat st;
    bool exists = boardStat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s is a %s, not a regular file: refused\n", path, env_node_type(st.st_mode));
        errno = EINVAL;
        return -1;
    }
    removeStaleTemporaries(target);
    mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    std::string temporary;
    int fd = createTemporary(target, mode, &temporary);
    if (fd < 0)
        return -1;
    // The new file takes the old one's owner and mode (the creation mode was
    // cut by the umask); owner first, as a change of owner clears set-id bits.
    if (exists && (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, mode) != 0)) {
        int saved = errno;
        fprintf(stderr, "Cannot give the new %s the owner and mode of the old one: %s\n", target.c_str(),
                strerror(saved));
        boardClose(fd);
        boardUnlink(temporary.c_str());
        errno = saved;
        return -1;
    }
    if (!boardWriteFull(fd, stored.data(), stored.size()) || boardFsync(fd) != 0) {
        int saved = errno;
        boardClose(fd);
        boardUnlink(temporary.c_str());
        errno = saved;
        return -1;
    }
    if (boardClose(fd) != 0) {
        int saved = errno;
        fprintf(stderr, "I/O error on %s: %s\n", "22", "00");
        boardUnlink(temporary.c_str());
        errno = saved;
        return -1;
    }
    if (boardRename(temporary.c_str(), target.c_str()) != 0) {
        int saved = errno;
        boardUnlink(temporary.c_str());
        errno = saved;
        return -1;
    }
    if (boardSyncDir(directoryOf(target).c_str()) != 0) {
        // The new image is in place; only its lasting is in doubt.
        int saved = errno;
        fprintf(stderr, "%s was replaced, but may not be on disk yet: %s\n", target.c_str(), strerror(saved));
        env_write_unsynced = true;
        errno = saved;
        return -1;
    }
    return 0;
}

int writeImage(const char* path) { return replaceFile(path, env_stored_form()); }

// How many bytes of the image the last read found in its file.
size_t bytesRead = 0;

// A short file fills what it holds: the bytes it does not reach keep their
// previous contents.
int readImage(const char* path)
{
    // A FIFO would hold the read up, or hand out nothing as if it were an
    // empty file: only a regular file is read.
    int fd = env_open_node(path, O_RDONLY | O_CLOEXEC, EnvNodeKind::regular);
    if (fd == env_node_refused)
        return -1;
    if (fd < 0) {
        int saved = errno;
        printf("\r\ncan't find %s !!!\r\n", path);
        errno = saved;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bytesRead = 0;
    std::array<uint8_t, env_stored_size> stored;
    size_t got = 0;
    if (!boardReadFull(fd, stored.data(), stored.size(), &got)) {
        int saved = errno;
        env_report("Cannot read %s: %s\n", path);
        boardClose(fd);
        errno = saved;
        return -1;
    }
    bytesRead = got;
    env_take_stored(std::span<const uint8_t>(stored).first(got));
    if (boardClose(fd) != 0) {
        fprintf(stderr, "I/O error on %s: %s\n", "22", "00");
        return -1;
    }
    return 0;
}

// The image just read is whole: all of its bytes are there and its CRC
// matches. A damaged file is said so, and its load fails: its entries are
// neither used (they may be anything) nor written back under a fresh CRC,
// which would make them look whole to every later reader and to the flash.
int checkWhole(const char* path)
{
    if (bytesRead >= env_stored_size && env_crc_matches())
        return 0;
    env_report_damaged(path, bytesRead, EnvFlashState::unknown);
    errno = env_damaged_file;
    return env_damaged_file;
}

}   // namespace

void env_report_damaged(const char* path, size_t bytes, EnvFlashState flash)
{
    if (bytes < env_stored_size)
        fprintf(stderr,
                "## Error: %s is damaged (it holds %zu of the image's %zu bytes): nothing is read from it or "
                "written to it\n",
                path, bytes, env_stored_size);
    else
        fprintf(stderr, "## Error: %s is damaged (bad CRC): nothing is read from it or written to it\n", path);
    bool settingsFile = strcmp(path, pathEnvData) == 0;
    if (settingsFile && flash == EnvFlashState::unknown)
        flash = env_flash_copy_whole() ? EnvFlashState::whole : EnvFlashState::damaged;
    if (settingsFile && flash == EnvFlashState::whole)
        fprintf(stderr, "## Repair: restore-from-flash puts back the flash copy on %s, which is whole\n",
                env_devices[0].device_name);
    else if (settingsFile)
        fprintf(stderr,
                "## Repair: the flash copy on %s is not whole either; reset-file %s writes the default "
                "settings\n",
                env_devices[0].device_name, path);
    // Another file (a stock image, one that print-at names) is its owner's to mend.
}

bool env_write_unsynced = false;

int env_file_io_at(int mode, const char* path)
{
    env_write_unsynced = false;
    return mode == env_io_write ? writeImage(path) : readImage(path);
}

int env_file_io(int mode) { return env_file_io_at(mode, pathEnvData); }

int env_replace_file(const char* path, const std::array<uint8_t, env_stored_size>& bytes)
{
    env_write_unsynced = false;
    return replaceFile(path, bytes);
}

int env_init_file()
{
    if (env_check_device() != 0)
        return 1;
    if (env_file_io(env_io_read) != 0)
        return env_error();
    return checkWhole(pathEnvData);
}

int env_reset_file(const char* path)
{
    if (env_check_device() != 0)
        return 1;
    // A reset of the settings file must not land inside another writer's update.
    bool taken = false;
    if (env_names_settings_file(path)) {
        if (int rc = env_writer_lock(path, &taken); rc != 0)
            return rc;
    }
    env_copy_default();
    env_update_crc();
    int rc = env_file_io_at(env_io_write, path) != 0 ? env_error() : 0;
    env_writer_unlock(taken);
    return rc;
}

int env_write_file(const char* path)
{
    if (env_file_io_at(env_io_write, path) != 0) {
        if (!env_write_unsynced)
            fputs("Error: can't write fw_env to flash\n", stderr);
        return -1;
    }
    return 0;
}

int env_load_file(const char* path)
{
    if (env_check_device() != 0)
        return 1;
    if (env_file_io_at(env_io_read, path) != 0)
        return env_error();
    return checkWhole(path);
}

int env_load_file_errno(const char* path) { return env_load_file(path) == 0 ? 0 : env_error(); }
