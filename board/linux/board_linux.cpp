// The board itself: plain libc calls on the board's own paths.
#include "board/board.h"
#include "board/posix_calls.h"
#include "board/posix_command.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/reboot.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

int boardOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int boardClose(int fd) { return ::close(fd); }
ssize_t boardRead(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t boardWrite(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
off_t boardSeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int boardIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int boardStat(const char* path, struct stat* st) { return ::stat(path, st); }
int boardFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int boardAccess(const char* path, int how) { return ::access(path, how); }
int boardMknod(const char* path, mode_t mode, dev_t dev) { return ::mknod(path, mode, dev); }
int boardChmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
FILE* boardFopen(const char* path, const char* mode) { return ::fopen(path, mode); }

void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical)
{
    return ::mmap(hint, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, physical);
}

int boardUnlink(const char* path) { return ::unlink(path); }
int boardRename(const char* from, const char* to) { return ::rename(from, to); }
int boardFsync(int fd) { return ::fsync(fd); }
ssize_t boardReadlink(const char* path, char* buf, size_t size) { return ::readlink(path, buf, size); }

int boardSyncDir(const char* dir) { return posixSyncDir(dir); }
DIR* boardOpendir(const char* dir) { return ::opendir(dir); }

int boardRunShell(const char* command) { return command ? posixRunShell(command) : 1; }

int boardUsleep(unsigned micros) { return ::usleep(micros); }
time_t boardWallSeconds() { return ::time(nullptr); }
time_t boardMonotonicSeconds() { return posixMonotonicSeconds(); }

int boardStartProgram(const char* program, const BoardArg* args, size_t count, BoardCommand* command)
{
    std::vector<const char*> argv{program};
    for (size_t i = 0; i < count; ++i)
        argv.push_back(args[i].text);
    argv.push_back(nullptr);
    return posixStartReading(argv.data(), false, command);
}

int boardStartShellRead(const char* line, BoardCommand* command)
{
    const char* argv[] = {line, nullptr};
    return posixStartReading(argv, true, command);
}

int boardFinishCommand(BoardCommand* command) { return posixFinishCommand(command); }

int boardReboot() { return ::reboot(RB_AUTOBOOT); }
