// The board itself: plain libc calls on the board's own paths (the calls it
// shares with board/kernel are in board/kernel_calls.cpp).
#include "board/board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int boardOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int boardClose(int fd) { return ::close(fd); }
ssize_t boardRead(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t boardWrite(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
off_t boardSeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int boardIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int boardFstat(int fd, struct stat* st) { return ::fstat(fd, st); }

void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical)
{
    return ::mmap(hint, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, physical);
}
