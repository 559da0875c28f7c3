// Processes for the maintenance tests: stand-ins of the board's daemons, and
// look-alikes of the machine that carry the same name but are no board process.
#pragma once

#include "board/sim/board_processes.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A child that pauses until a signal ends it: registered as the board's
// process `name`, or (boardProcess false) only named so for the machine.
inline pid_t startProcessNamed(const char* name, bool boardProcess = true)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (boardProcess ? simRegisterProcess(name) != 0 : prctl(PR_SET_NAME, name) != 0)
            _exit(127);
        if (write(ready[1], "x", 1) != 1)
            _exit(127);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!started)
        throw std::runtime_error("a stand-in did not start");
    return pid;
}

// The signal that ended `pid` within `seconds`; 0 when it is still running
// (it is then killed and reaped), -1 when it exited by itself.
inline int endingSignal(pid_t pid, double seconds = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// True while `pid` runs (not yet reaped).
inline bool stillRunning(pid_t pid)
{
    int status;
    return waitpid(pid, &status, WNOHANG) == 0;
}
