/*
 * Opens files and device nodes with a check of what was really opened, and polls for file locks up
 * to a deadline. The type is read from the open descriptor and not from the path, so a path
 * replaced in between cannot mislead it. Error paths save or set errno last, since closing and
 * printing may change it.
 */
#include "settings/env_node.h"

#include "board/board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a lock that is held is asked for again.
constexpr unsigned lockPollMicros = 10000;

bool isKind(mode_t mode, EnvNodeKind kind) { return kind == EnvNodeKind::regular ? S_ISREG(mode) : S_ISCHR(mode); }

}   // namespace

// EIO stands in when a failed step left errno at 0.
int env_error() { return errno != 0 ? errno : EIO; }

void env_report(const char* format, const char* path)
{
    int saved = errno;
    fprintf(stderr, format, path, strerror(saved));
    errno = saved;
}

const char* env_node_type(mode_t mode)
{
    if (S_ISREG(mode))
        return "regular file";
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISLNK(mode))
        return "symbolic link";
    return "file of unknown type";
}

int env_open_node(const char* path, int flags, EnvNodeKind kind, mode_t mode)
{
    // The mode matters only when the flags include O_CREAT.
    int fd = boardOpen(path, flags | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (boardFstat(fd, &st) != 0) {
        int saved = errno;
        boardClose(fd);
        errno = saved;
        return -1;
    }
    if (isKind(st.st_mode, kind))
        return fd;
    boardClose(fd);
    fprintf(stderr, "%s is a %s, not a %s: refused\n", path, env_node_type(st.st_mode),
            kind == EnvNodeKind::regular ? "regular file" : "flash device");
    errno = kind == EnvNodeKind::regular ? EINVAL : ENODEV;
    return env_node_refused;
}

bool env_flock_within(int fd, int operation, int seconds)
{
    // On the monotonic clock, as the flag's wait: a step of the wall clock
    // neither ends the wait at once nor stretches it.
    time_t deadline = boardMonotonicSeconds() + seconds;
    for (;;) {
        // LOCK_NB makes a held lock return at once, which keeps the deadline in this loop's hands.
        if (flock(fd, operation | LOCK_NB) == 0)
            return true;
        // A signal during the request counts as a held lock and is tried again.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // Tested after a failed try, so 0 seconds still makes one attempt. Starting at 100 with 22
        // seconds, the first failure at 122 or later gives up.
        if (boardMonotonicSeconds() >= deadline) {
            // The last try may have ended with EINTR, and callers tell a time-out by EWOULDBLOCK.
            errno = EWOULDBLOCK;
            return false;
        }
        boardUsleep(lockPollMicros);
    }
}
