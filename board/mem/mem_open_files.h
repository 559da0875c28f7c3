// The memory board's open files: the one lock every seam call takes, the
// descriptors it hands out, and open, read, write and seek on a file as the
// kernel does them. Shared by the seam's files of board/mem; callers hold
// memBoardLock.
#pragma once

#include "board/mem/mem_tree.h"

#include <mutex>
#include <sys/types.h>

// The memory board is one process-wide state: every seam call holds this.
extern std::mutex memBoardLock;

struct MemOpen {
    MemNodeRef node;   // null: the descriptor is not open
    off_t offset;
    int flags;
};

// errno = `error`; -1.
int memFail(int error);
// Finds what stands at `path`; false, with errno set, when nothing does or
// the walk stopped before the last name.
bool memFindExisting(const char* path, MemPlace* p);
// The process's umask, read once.
mode_t memCreationMask();

// Opens or creates, as open(2) would: 0, or the error number.
int memOpenNode(const char* path, int flags, mode_t mode, MemOpen* opened);
ssize_t memReadAt(MemOpen& f, void* buf, size_t len);
ssize_t memWriteAt(MemOpen& f, const void* buf, size_t len);
off_t memSeekTo(MemOpen& f, off_t offset, int whence);
// The open file behind a descriptor; null when it is not one of ours.
MemOpen* memOpenFile(int fd);
