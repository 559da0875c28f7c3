// The memory board's seam calls beyond its files: it runs no shell, no
// program and no reboot (each fails as a system without them would), and
// its clocks and sleep are the machine's.
#include "board/board.h"
#include "board/mem/mem_open_files.h"
#include "board/posix_calls.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

// No shell: as system(NULL) says when there is none.
int boardRunShell(const char* command) { return command ? memFail(ENOSYS) : 0; }

time_t boardWallSeconds() { return ::time(nullptr); }
time_t boardMonotonicSeconds() { return posixMonotonicSeconds(); }
int boardUsleep(unsigned micros) { return ::usleep(micros); }

int boardStartProgram(const char*, const BoardArg*, size_t, BoardCommand*) { return memFail(ENOSYS); }
int boardStartShellRead(const char*, BoardCommand*) { return memFail(ENOSYS); }
int boardFinishCommand(BoardCommand*) { return memFail(ECHILD); }
int boardReboot() { return memFail(ENOSYS); }
