// The memory board's own calls (mem_board.h): emptying it, and putting
// directories and files on it and reading them back, for its users' set-up
// and checks.
#include "board/mem/mem_board.h"
#include "board/mem/mem_open_files.h"
#include "board/mem/mem_physical.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

// Gives the board's users direct calls to set up and inspect the tree, with no descriptor
// involved. Each call takes the board's lock once, then works through helpers such as memOpenNode
// that expect it held. The mutex is not recursive, so none of these may be called by code already
// holding it.
void memBoardClear()
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    memClearTree();
    memPhysicalClear();
}

int memBoardMakeDir(const char* path, mode_t mode)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    memFind(path, &p);
    if (p.error)
        return memFail(p.error);
    if (p.node)
        return memFail(EEXIST);
    memInsert(p.path, S_IFDIR | (mode & 07777 & ~memCreationMask()));
    return 0;
}

int memBoardPutFile(const char* path, const void* data, size_t size, mode_t mode)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen f;
    if (int error = memOpenNode(path, O_WRONLY | O_CREAT | O_TRUNC, mode, &f))
        return memFail(error);
    // Truncation in memOpenNode empties regular files only; for a device node this assignment is
    // what replaces the old bytes.
    f.node->bytes.assign(static_cast<const char*>(data), size);
    memTouch(*f.node);
    return 0;
}

bool memBoardGetFile(const char* path, std::string* bytes)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    memFind(path, &p);
    if (p.error || !p.node || S_ISDIR(p.node->mode)) {
        // A failed walk outranks a missing name, which outranks a directory.
        errno = p.error ? p.error : !p.node ? ENOENT : EISDIR;
        return false;
    }
    *bytes = p.node->bytes;
    return true;
}
