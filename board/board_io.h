// Whole reads and writes over the seam's descriptors: a read or write may
// move fewer bytes than asked, or be interrupted by a signal.
#pragma once

#include "board/board.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Reads up to `len` bytes, to the end of the file; `*got` is how many were
// read. False on a read error (errno says which), with *got read before it.
inline bool boardReadFull(int fd, void* buf, size_t len, size_t* got)
{
    *got = 0;
    while (*got < len) {
        ssize_t n = boardRead(fd, static_cast<uint8_t*>(buf) + *got, len - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

// Writes all `len` bytes, going on after a short write; false when a write
// fails or writes nothing.
inline bool boardWriteFull(int fd, const void* buf, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = boardWrite(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
