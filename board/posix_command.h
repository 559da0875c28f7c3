// Starting a program with a pipe from its standard output, and waiting for
// it: the same on the board and, for the machine's own programs, on the
// simulated board.
#pragma once

#include "board/board.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// argv ends with a null pointer. With `shell`, argv[0] is a command line for /bin/sh.
inline int posixStartReading(const char* const argv[], bool shell, BoardCommand* command)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        int saved = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        if (::dup2(fds[1], 1) < 0)
            ::_exit(127);
        if (shell)
            ::execl("/bin/sh", "sh", "-c", argv[0], static_cast<char*>(nullptr));
        else
            ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    if (!out) {
        ::close(fds[0]);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    *command = {out, pid, 0};
    return 0;
}

inline int posixFinishCommand(BoardCommand* command)
{
    if (command->out)
        fclose(command->out);
    command->out = nullptr;
    if (command->pid <= 0)
        return command->status;
    int status = 0;
    while (::waitpid(command->pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    command->pid = 0;
    command->status = status;
    return status;
}
