// The memory board's seam calls on paths: what stands there, its mode,
// new nodes, removal and renaming, as the kernel answers them for root.
#include "board/board.h"
#include "board/mem/mem_open_files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As root: everything but running a file without an execute bit.
bool mayAccess(const MemNode& n, int how) { return !(how & X_OK) || S_ISDIR(n.mode) || (n.mode & 0111); }

}   // namespace

int boardStat(const char* path, struct stat* st)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    memStatOf(*p.node, st);
    return 0;
}

int boardAccess(const char* path, int how)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    return mayAccess(*p.node, how) ? 0 : memFail(EACCES);
}

int boardMknod(const char* path, mode_t mode, dev_t dev)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    // The type is checked before the path, so a mode that is neither a character nor a block
    // device gives EINVAL even where something already stands.
    if (!S_ISCHR(mode) && !S_ISBLK(mode))
        return memFail(EINVAL);
    MemPlace p;
    memFind(path, &p);
    if (p.error)
        return memFail(p.error);
    if (p.node)
        return memFail(EEXIST);
    // The type bits pass through unchanged; only the permission bits lose the umask.
    memInsert(p.path, (mode & S_IFMT) | (mode & 07777 & ~memCreationMask()), dev);
    return 0;
}

int boardChmod(const char* path, mode_t mode)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    // The node keeps its type whatever type bits the caller passes. Unlike creation, the umask
    // plays no part.
    p.node->mode = (p.node->mode & S_IFMT) | (mode & 07777);
    return 0;
}

int boardUnlink(const char* path)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    if (S_ISDIR(p.node->mode))
        return memFail(EISDIR);
    memErase(p.path);
    return 0;
}

int boardRename(const char* from, const char* to)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace src;
    memFind(from, &src);
    if (src.error || !src.node)
        return memFail(src.error ? src.error : ENOENT);
    MemPlace dst;
    memFind(to, &dst);
    if (dst.error)
        return memFail(dst.error);
    // The root can be neither moved nor replaced.
    if (src.path == "/" || dst.path == "/")
        return memFail(EBUSY);
    bool dirs = S_ISDIR(src.node->mode);
    // A directory cannot move beneath itself: "/a" to "/a/b" is refused. The slash test lets "/a"
    // to "/ab" through, since the character after the shared prefix is 'b'.
    if (dirs && dst.path.starts_with(src.path) && dst.path.size() > src.path.size() && dst.path[src.path.size()] == '/')
        return memFail(EINVAL);
    if (dst.node) {
        // This must come before the emptiness check: renaming a full directory to itself succeeds
        // and changes nothing, where it would otherwise give ENOTEMPTY.
        if (dst.node == src.node)
            return 0;
        if (dirs && !S_ISDIR(dst.node->mode))
            return memFail(ENOTDIR);
        if (!dirs && S_ISDIR(dst.node->mode))
            return memFail(EISDIR);
        // Only an empty directory may be replaced by another directory.
        if (dirs && !memDirEmpty(dst.path))
            return memFail(ENOTEMPTY);
    }
    // By now the target is either free, a non-directory giving way to a non-directory, or an empty
    // directory giving way to a directory.
    memMove(src.path, dst.path);
    return 0;
}

ssize_t boardReadlink(const char* path, char*, size_t)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    // What exists is never a symbolic link, and readlink answers EINVAL for anything else.
    return memFail(EINVAL);
}

int boardSyncDir(const char* dir)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    if (!memFindExisting(dir, &p))
        return -1;
    // Contents are held in memory, so there is nothing to flush; only the path and its type are
    // checked.
    return S_ISDIR(p.node->mode) ? 0 : memFail(ENOTDIR);
}

DIR* boardOpendir(const char* dir)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemPlace p;
    memFind(dir, &p);
    // Every branch sets an error, ENOTSUP being the answer for a directory that does exist.
    errno = p.error ? p.error : !p.node ? ENOENT : !S_ISDIR(p.node->mode) ? ENOTDIR : ENOTSUP;
    return nullptr;
}
