// The seam's calls that a Linux kernel answers as they are: the same for the
// board itself (board/linux) and for a real kernel whose board devices are
// modelled (board/kernel), so both link this one file.
#include "board/board.h"
#include "board/posix_calls.h"
#include "board/posix_command.h"

#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Each function passes its arguments to the libc call or posix helper that does the work and
// returns that result, so errno stays as the callee left it. Starting a command is the one place
// with preparation: the arguments are gathered into a null-terminated vector, and the BoardCommand
// filled there later goes to boardFinishCommand.
int boardStat(const char* path, struct stat* st) { return ::stat(path, st); }
int boardAccess(const char* path, int how) { return ::access(path, how); }
int boardMknod(const char* path, mode_t mode, dev_t dev) { return ::mknod(path, mode, dev); }
int boardChmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
FILE* boardFopen(const char* path, const char* mode) { return ::fopen(path, mode); }

int boardUnlink(const char* path) { return ::unlink(path); }
int boardRename(const char* from, const char* to) { return ::rename(from, to); }
int boardFsync(int fd) { return ::fsync(fd); }
ssize_t boardReadlink(const char* path, char* buf, size_t size) { return ::readlink(path, buf, size); }

int boardSyncDir(const char* dir) { return posixSyncDir(dir); }
DIR* boardOpendir(const char* dir) { return ::opendir(dir); }

// A null command never reaches the helper: the answer 1 says that a shell exists, as system(NULL)
// does.
int boardRunShell(const char* command) { return command ? posixRunShell(command) : 1; }

int boardUsleep(unsigned micros) { return ::usleep(micros); }
time_t boardWallSeconds() { return ::time(nullptr); }
time_t boardMonotonicSeconds() { return posixMonotonicSeconds(); }

int boardStartProgram(const char* program, const BoardArg* args, size_t count, BoardCommand* command)
{
    std::vector<const char*> argv{program};
    // The path mark is ignored, because a board path is already the kernel's own path here. Two
    // arguments give four entries: the program, both texts and the closing null.
    for (size_t i = 0; i < count; ++i)
        argv.push_back(args[i].text);
    argv.push_back(nullptr);
    return posixStartReading(argv.data(), false, command);
}

int boardStartShellRead(const char* line, BoardCommand* command)
{
    // The line stays one entry, and the true below asks for the shell.
    const char* argv[] = {line, nullptr};
    return posixStartReading(argv, true, command);
}

int boardFinishCommand(BoardCommand* command) { return posixFinishCommand(command); }

int boardReboot() { return ::reboot(RB_AUTOBOOT); }
