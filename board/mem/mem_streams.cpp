// The memory board's streams (boardFopen): libc's FILE over an open memory
// file, with a small buffer of its own (libc's would be 8 KiB, allocated
// and filled by the sanitizer at each open, where the board's text files
// are lines).
#include "board/board.h"
#include "board/mem/mem_open_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace {

struct MemStream {
    MemOpen file;
    char buffer[512];
};

ssize_t streamRead(void* cookie, char* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    return memReadAt(static_cast<MemStream*>(cookie)->file, buf, len);
}

ssize_t streamWrite(void* cookie, const char* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    ssize_t n = memWriteAt(static_cast<MemStream*>(cookie)->file, buf, len);
    return n < 0 ? 0 : n;   // a stream's writer reports an error with 0
}

int streamSeek(void* cookie, off64_t* offset, int whence)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    off_t at = memSeekTo(static_cast<MemStream*>(cookie)->file, static_cast<off_t>(*offset), whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

// fclose flushes through the buffer before it calls this, and never
// touches the buffer afterwards.
int streamClose(void* cookie)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    delete static_cast<MemStream*>(cookie);
    return 0;
}

// fopen's modes as open's flags; -1 for a mode fopen refuses.
int streamFlags(const char* mode)
{
    int flags;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*m == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

}   // namespace

FILE* boardFopen(const char* path, const char* mode)
{
    int flags = streamFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen opened;
    if (int error = memOpenNode(path, flags, 0666, &opened)) {
        errno = error;
        return nullptr;
    }
    auto* cookie = new MemStream{opened, {}};
    FILE* f = fopencookie(cookie, mode, {streamRead, streamWrite, streamSeek, streamClose});
    if (!f) {
        delete cookie;
        return nullptr;
    }
    setvbuf(f, cookie->buffer, _IOFBF, sizeof cookie->buffer);
    return f;
}
