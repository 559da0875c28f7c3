// Calls that both board backends make the same way on a host path; the
// simulated board first moves the path (or the command's paths) into its root.
#pragma once

#include "board/monotonic_clock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Flushes a directory's entries (a rename in it) to the disk.
inline int posixSyncDir(const char* dir)
{
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

inline time_t posixMonotonicSeconds() { return static_cast<time_t>(monotonicNanos() / 1000000000ull); }

// Runs `command` through /bin/sh and waits: the raw wait status, or -1.
inline int posixRunShell(const char* command)
{
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}
