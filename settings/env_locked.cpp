#include "settings/env_locked.h"

#include "board/board.h"
#include "board/board_paths.h"
#include "fpga/fpga_window.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_lookup.h"
#include "settings/env_update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The file lock of this process while it holds the settings lock; -1 otherwise.
int envLockFile = -1;

// Our own processes queue on a file lock before they touch the flag: the
// lock is taken atomically, where the flag is read and then written, and
// the kernel releases it when its holder dies. The board's other programs
// know only the flag, which stays, with its time-out. The queue has no
// time-out of its own: a holder keeps the file lock only for its own flag
// wait and one operation. Without a lock file (no /var/run) the flag alone
// guards.
void takeFileLock()
{
    if (envLockFile >= 0)
        return;   // this process holds it already: the flag decides, as it always has
    int fd = boardOpen(pathEnvLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            boardClose(fd);
            return;
        }
    }
    envLockFile = fd;
}

} // namespace

void env_lock_acquire(int timeoutSeconds)
{
    takeFileLock();
    // On the monotonic clock: a step of the wall clock (a board that boots
    // in 1970 and then sets its time) neither breaks a live holder's flag at
    // once nor stretches the wait.
    time_t start = boardMonotonicSeconds();
    // Read, then write: the flag register has no atomic exchange.
    while (fpgaRead16(FPGA_ENV_LOCK) != 0) {
        sleep(1);
        // A holder that died never releases: break the flag and try again.
        if (boardMonotonicSeconds() > start + timeoutSeconds)
            fpgaWrite16(FPGA_ENV_LOCK, 0);
    }
    fpgaWrite16(FPGA_ENV_LOCK, 1);
}

void env_lock_release()
{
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
    env_lock_acquire(env_lock_timeout_get);
    int update = env_set_at(pathEnvData, name, value);
    env_lock_release();
    // Removed directly, as "rm -f /var/run/setenv" would remove it, without
    // starting a shell (tens of milliseconds on the board): 0 when it is gone
    // or was never there, 1 as rm's status when it cannot be removed.
    int removal = 0;
    if (boardUnlink(pathSetenvMarker) != 0 && errno != ENOENT) {
        fprintf(stderr, "Cannot remove %s: %s\n", pathSetenvMarker, strerror(errno));
        removal = 1;
    }
    return {update, removal};
}

int env_locked_set(const char* name, const char* value) { return env_locked_update(name, value).removal; }

int env_locked_compare(const char* name, const char* expected)
{
    // Compared with the whole stored value, so a long value compares as any other.
    const char* stored = "";
    env_lock_acquire(env_lock_timeout_compare);
    if (env_load_file(pathEnvData) == 0) {
        EnvWalk w = env_walk(EnvStep::match, name);
        if (w.outcome == EnvWalkOutcome::matched)
            stored = env_image.data.data() + w.value;
    }
    env_lock_release();
    return strncmp(expected, stored, strlen(expected)) == 0 ? 1 : 0;
}

int env_locked_set_main(int argc, const char* const argv[])
{
    if (argc < 2)
        return EINVAL;
    return env_locked_set(argv[1], argc >= 3 ? argv[2] : nullptr);
}
