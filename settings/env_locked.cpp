#include "settings/env_locked.h"

#include "board/board.h"
#include "board/board_paths.h"
#include "fpga/fpga_window.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_lookup.h"
#include "settings/env_node.h"
#include "settings/env_text.h"
#include "settings/env_update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// The file lock of this process while it holds the settings lock; -1 otherwise.
int envLockFile = -1;

enum class FileLock { held, gaveUp, unusable };

// Set once this process has given up on a holder of the file lock: the
// holder is stopped or hung, and each later operation asks for the lock
// once, without waiting again, so that a run of many (a factory import)
// waits once in all, not once a line.
bool gaveUpOnHolder = false;
bool toldStillHeld = false;

// Our own processes queue on a file lock before they touch the flag: the
// lock is taken atomically, where the flag is read and then written, and
// the kernel releases it when its holder dies. The board's other programs
// know only the flag, which stays, with its time-out. A live holder keeps
// the file lock for its own flag wait (the time-out and a second) and one
// operation; one that keeps it for twice that and more is stopped or hung,
// and is given up on, with a message. The lock file must be a regular file
// of its own: a link, a directory or a FIFO there is refused, with a message.
FileLock takeFileLock(int timeoutSeconds)
{
    if (envLockFile >= 0)
        return FileLock::held;   // this process holds it already: the flag decides, as it always has
    int fd = env_open_node(pathEnvLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, EnvNodeKind::regular, 0600);
    if (fd == env_node_refused)
        return FileLock::unusable;
    if (fd < 0) {
        env_report("Cannot open the settings lock file %s: %s\n", pathEnvLockFile);
        return FileLock::unusable;
    }
    int wait = gaveUpOnHolder ? 0 : env_file_lock_wait(timeoutSeconds);
    if (!env_flock_within(fd, LOCK_EX, wait)) {
        int saved = errno;
        bool timedOut = saved == EWOULDBLOCK;
        if (timedOut && gaveUpOnHolder) {
            if (!toldStillHeld)
                fprintf(stderr,
                        "The settings lock file %s is still held by the process given up on: the operations "
                        "after this one do not wait for it either\n",
                        pathEnvLockFile);
            toldStillHeld = true;
        } else if (timedOut) {
            fprintf(stderr,
                    "The settings lock file %s was held for %d s by a process that is stopped or hung: gave up on it\n",
                    pathEnvLockFile, wait);
            gaveUpOnHolder = true;
        } else
            fprintf(stderr, "Cannot lock the settings lock file %s: %s\n", pathEnvLockFile, strerror(saved));
        boardClose(fd);
        errno = saved;
        return timedOut ? FileLock::gaveUp : FileLock::unusable;
    }
    envLockFile = fd;
    gaveUpOnHolder = false;
    toldStillHeld = false;
    return FileLock::held;
}

// Waits while the flag is held, breaking it once `start` + the time-out
// has passed, and takes it.
void takeFlag(time_t start, int timeoutSeconds)
{
    // Read, then write: the flag register has no atomic exchange.
    while (fpgaRead16(FPGA_ENV_LOCK) != 0) {
        boardUsleep(env_lock_wait_micros);
        // A holder that died never releases: break the flag and try again.
        if (boardMonotonicSeconds() > start + timeoutSeconds)
            fpgaWrite16(FPGA_ENV_LOCK, 0);
    }
    fpgaWrite16(FPGA_ENV_LOCK, 1);
}

}   // namespace

int env_lock_acquire(int timeoutSeconds)
{
    // On the monotonic clock: a step of the wall clock (a board that boots
    // in 1970 and then sets its time) neither breaks a live holder's flag at
    // once nor stretches the wait. One wait for both locks: after a file
    // lock given up on, a flag still held is broken at once.
    time_t start = boardMonotonicSeconds();
    bool waitedBefore = gaveUpOnHolder;
    FileLock file = takeFileLock(timeoutSeconds);
    // The holder given up on earlier may hold the flag too: it has had its
    // wait, and is broken at once.
    if (file == FileLock::gaveUp && waitedBefore)
        start -= timeoutSeconds + 1;
    takeFlag(start, timeoutSeconds);
    return file == FileLock::held ? 0 : -1;
}

void env_lock_release()
{
    if (fpgaRegisterMapped(FPGA_ENV_LOCK))
        fpgaWrite16(FPGA_ENV_LOCK, 0);
    // Closing the descriptor releases the file lock, after the flag.
    if (envLockFile >= 0) {
        boardClose(envLockFile);
        envLockFile = -1;
    }
}

EnvLookup env_locked_lookup(const char* name, char* buf, size_t size, const char* def)
{
    env_lock_acquire(env_lock_timeout_get);
    EnvLookup outcome = env_lookup_default_at(pathEnvData, name, buf, size, def);
    env_lock_release();
    return outcome;
}

int env_locked_get(const char* name, char* buf, size_t size, const char* def)
{
    env_locked_lookup(name, buf, size, def);
    return 0;
}

EnvLockedSet env_locked_update(const char* name, const char* value)
{
    // An update never goes ahead without the file lock: two writers under
    // the flag alone lose each other's updates. The flag is not touched.
    int update;
    time_t start = boardMonotonicSeconds();
    if (takeFileLock(env_lock_timeout_get) != FileLock::held) {
        update = env_error();
        fprintf(stderr, "## Error: the settings lock cannot be taken: \"%s\" not written\n", name ? name : "");
    } else {
        takeFlag(start, env_lock_timeout_get);
        update = env_set_at(pathEnvData, name, value);
        env_lock_release();
    }
    // Removed directly, as "rm -f /var/run/setenv" would remove it, without
    // starting a shell (tens of milliseconds on the board): 0 when it is gone
    // or was never there, 1 as rm's status when it cannot be removed.
    int removal = 0;
    if (boardUnlink(pathSetenvMarker) != 0 && errno != ENOENT) {
        env_report("Cannot remove %s: %s\n", pathSetenvMarker);
        removal = 1;
    }
    return {update, removal};
}

int env_locked_set(const char* name, const char* value) { return env_locked_update(name, value).removal; }

bool env_names_settings_file(const char* path)
{
    if (!path)
        return false;
    if (strcmp(path, pathEnvData) == 0)
        return true;
    struct stat a;
    struct stat b;
    return boardStat(path, &a) == 0 && boardStat(pathEnvData, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int env_writer_lock(const char* what, bool* taken)
{
    *taken = false;
    if (envLockFile >= 0)
        return 0;   // a guarded operation of this process holds it for its write
    time_t start = boardMonotonicSeconds();
    if (takeFileLock(env_lock_timeout_get) != FileLock::held) {
        int error = env_error();
        fprintf(stderr, "## Error: the settings lock cannot be taken: %s not written\n", what);
        return error;
    }
    // The flag is for the board's processes, which all map the FPGA; one
    // that does not (a board made on the host) is kept out by the file lock
    // alone, and says nothing of a register it cannot reach.
    if (fpgaRegisterMapped(FPGA_ENV_LOCK))
        takeFlag(start, env_lock_timeout_get);
    *taken = true;
    return 0;
}

void env_writer_unlock(bool taken)
{
    if (taken)
        env_lock_release();
}

int env_locked_compare(const char* name, const char* expected)
{
    // Compared with the whole stored value, so a long value compares as any other.
    const char* stored = "";
    if (env_refuse_name(name))
        return 0;
    env_lock_acquire(env_lock_timeout_compare);
    if (env_load_file(pathEnvData) == 0) {
        EnvWalk w = env_walk(EnvStep::match, name);
        if (w.outcome == EnvWalkOutcome::matched)
            stored = env_image.data.data() + w.value;
    }
    env_lock_release();
    return strncmp(expected, stored, strlen(expected)) == 0 ? 1 : 0;
}
