// The memory board's seam calls beyond its files: it runs no shell, no
// program and no reboot (each fails as a system without them would), and
// its clock runs on its pauses.
#include "board/board.h"
#include "board/mem/mem_open_files.h"
#include "board/posix_calls.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unistd.h>

// No shell: as system(NULL) says when there is none.
int boardRunShell(const char* command) { return command ? memFail(ENOSYS) : 0; }

// The clock runs on the pauses: a pause sleeps not at all and moves both
// clocks on by its length, so that a lock left held costs a fuzz input no
// real seconds.
namespace {

// Under a lock: the board's 32-bit processor has no 64-bit atomics of its own.
std::mutex pauseLock;
uint64_t pausedMicros = 0;

time_t pausedSeconds()
{
    std::lock_guard<std::mutex> hold(pauseLock);
    return static_cast<time_t>(pausedMicros / 1000000);
}

}   // namespace

time_t boardWallSeconds() { return ::time(nullptr) + pausedSeconds(); }
time_t boardMonotonicSeconds() { return posixMonotonicSeconds() + pausedSeconds(); }
int boardUsleep(unsigned micros)
{
    std::lock_guard<std::mutex> hold(pauseLock);
    pausedMicros += micros;
    return 0;
}

int boardStartProgram(const char*, const BoardArg*, size_t, BoardCommand*) { return memFail(ENOSYS); }
int boardStartShellRead(const char*, BoardCommand*) { return memFail(ENOSYS); }
int boardFinishCommand(BoardCommand*) { return memFail(ECHILD); }
int boardReboot() { return memFail(ENOSYS); }
