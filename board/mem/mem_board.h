// The memory board: the board's files held in the process itself, so that
// opening, reading, writing, renaming, syncing and stat cost no system call
// and no disk. The fuzz targets link it (a backend of the board seam, as
// board/linux and board/sim are), to run many thousand inputs a second.
//
// What it is not: nothing outside the process sees its files; it has no
// symbolic links, runs no commands or shells and models no device (an
// ioctl fails with ENOTTY); directories cannot be listed (boardOpendir
// fails with ENOTSUP: a DIR is libc's own). Its one user may do anything,
// as root on the board. Each descriptor it hands out is a real one,
// standing in for the open file (an anonymous memory file, reused after its
// close), so that fchmod, fchown and flock on it succeed, affecting only
// the stand-in: a file lock taken on one locks nothing else. The physical
// memory that boardMapPhysical maps through a descriptor of a character
// node 1:1 (/dev/mem) is one zeroed 4 GiB anonymous memory file, shared by
// every mapping. Its clock runs on its pauses: boardUsleep sleeps not at
// all and moves the monotonic and wall clocks on by its length.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Empties the board: the root directory alone, and new physical memory.
void memBoardClear();
// Makes a directory (of mode `mode`, less the process's umask, as mkdir
// does), whose parent must exist: 0, or -1 with errno.
int memBoardMakeDir(const char* path, mode_t mode = 0755);
// Replaces the contents of a file or node with `size` bytes, making a file
// (of mode `mode`, less the process's umask, as open does) where nothing
// stands: 0, or -1 with errno.
int memBoardPutFile(const char* path, const void* data, size_t size, mode_t mode = 0644);
// The contents of a file or node; false, with errno, when nothing (or a
// directory) stands at `path`.
bool memBoardGetFile(const char* path, std::string* bytes);
