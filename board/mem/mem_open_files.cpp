// The memory board's descriptors: each a real one standing in for the open
// file (an anonymous memory file, reused after its close), and the seam's
// calls on them.
#include "board/board.h"
#include "board/mem/mem_open_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Keeps the table that links descriptor numbers to open files, and does the opening, reading,
// writing and seeking behind them. The board calls take the lock, look the descriptor up with
// memOpenFile and pass the entry to a mem helper, which takes no lock itself. Opening resolves the
// path first and picks a descriptor second; closing empties the entry and keeps the descriptor for
// the next open. Contents live in the tree's nodes, while offset and flags belong to each open.
std::mutex memBoardLock;

namespace {

// Open descriptors, indexed by their stand-in's number, and stand-ins free for reuse.
std::vector<MemOpen> openFiles;
// Their descriptors stay open in the kernel, so the process cannot be given the same number for
// something else meanwhile.
std::vector<int> spareStandIns;

// The access mode is a field, not a set of bits: O_RDONLY is 0, so it must be masked and compared.
// O_RDWR passes both tests.
bool readable(int flags) { return (flags & O_ACCMODE) != O_WRONLY; }
bool writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

}   // namespace

int memFail(int error)
{
    errno = error;
    return -1;
}

bool memFindExisting(const char* path, MemPlace* p)
{
    memFind(path, p);
    if (p->error || !p->node) {
        errno = p->error ? p->error : ENOENT;
        return false;
    }
    return true;
}

mode_t memCreationMask()
{
    static const mode_t mask = [] {
        // umask can only be read by setting it, so the old value is put back at once. A later
        // change of the process's umask is not seen here.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

int memOpenNode(const char* path, int flags, mode_t mode, MemOpen* opened)
{
    MemPlace p;
    memFind(path, &p);
    if (p.error)
        return p.error;
    if (!p.node) {
        if (!(flags & O_CREAT))
            return ENOENT;
        // A missing name ending in a slash can only mean a directory, which open does not create.
        if (p.path == "/" || path[strlen(path) - 1] == '/')
            return EISDIR;
        // The umask takes bits away: 0666 under a umask of 022 gives 0644.
        p.node = memInsert(p.path, S_IFREG | (mode & 07777 & ~memCreationMask()));
    } else {
        if ((flags & O_CREAT) && (flags & O_EXCL))
            return EEXIST;
        // O_CREAT on an existing directory fails even when opened for reading only.
        if (S_ISDIR(p.node->mode) && (writable(flags) || (flags & O_CREAT)))
            return EISDIR;
        if (!S_ISDIR(p.node->mode) && (flags & O_DIRECTORY))
            return ENOTDIR;
        if ((flags & O_TRUNC) && writable(flags) && S_ISREG(p.node->mode)) {
            p.node->bytes.clear();
            memTouch(*p.node);
        }
    }
    *opened = {p.node, 0, flags};
    return 0;
}

ssize_t memReadAt(MemOpen& f, void* buf, size_t len)
{
    if (!readable(f.flags))
        return memFail(EBADF);
    if (S_ISDIR(f.node->mode))
        return memFail(EISDIR);
    const std::string& bytes = f.node->bytes;
    // At or past the end a read gives 0. This also keeps the subtraction below from wrapping; with
    // 10 bytes, offset 8 and len 5, n is 2.
    if (f.offset >= static_cast<off_t>(bytes.size()))
        return 0;
    size_t n = std::min(len, bytes.size() - static_cast<size_t>(f.offset));
    memcpy(buf, bytes.data() + f.offset, n);
    f.offset += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
}

ssize_t memWriteAt(MemOpen& f, const void* buf, size_t len)
{
    if (!writable(f.flags))
        return memFail(EBADF);
    std::string& bytes = f.node->bytes;
    // Appending moves to the current end before every write, whatever an earlier seek or another
    // open of the file did.
    if (f.flags & O_APPEND)
        f.offset = static_cast<off_t>(bytes.size());
    size_t at = static_cast<size_t>(f.offset);
    if (at == bytes.size()) {
        bytes.append(static_cast<const char*>(buf), len);
    } else {
        // A write past the end fills the gap with zeros: 4 bytes, offset 6 and len 3 give 9 bytes,
        // with bytes 4 and 5 zero.
        if (bytes.size() < at + len)
            bytes.resize(at + len, '\0');
        memcpy(bytes.data() + at, buf, len);
    }
    f.offset += static_cast<off_t>(len);
    memTouch(*f.node);
    return static_cast<ssize_t>(len);
}

off_t memSeekTo(MemOpen& f, off_t offset, int whence)
{
    // An unknown whence becomes -1, which the check below turns into EINVAL. Seeking past the end
    // is allowed and leaves the size alone until a write.
    off_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? f.offset
                 : whence == SEEK_END ? static_cast<off_t>(f.node->bytes.size())
                                      : -1;
    if (base < 0 || base + offset < 0)
        return memFail(EINVAL);
    f.offset = base + offset;
    return f.offset;
}

// The pointer leads into the table, which boardOpen may reallocate, so it must not be kept after
// the lock is released.
MemOpen* memOpenFile(int fd)
{
    if (fd < 0 || static_cast<size_t>(fd) >= openFiles.size() || !openFiles[static_cast<size_t>(fd)].node)
        return nullptr;
    return &openFiles[static_cast<size_t>(fd)];
}

int boardOpen(const char* path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen opened;
    if (int error = memOpenNode(path, flags, mode, &opened))
        return memFail(error);
    int fd;
    if (!spareStandIns.empty()) {
        fd = spareStandIns.back();
        spareStandIns.pop_back();
    } else {
        fd = ::memfd_create("memory-board-file", MFD_CLOEXEC);
        if (fd < 0)
            return -1;
    }
    // The kernel chooses the numbers, so the table can have gaps; their null nodes read as not
    // open.
    if (static_cast<size_t>(fd) >= openFiles.size())
        openFiles.resize(static_cast<size_t>(fd) + 1);
    openFiles[static_cast<size_t>(fd)] = opened;
    return fd;
}

int boardClose(int fd)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen* f = memOpenFile(fd);
    if (!f)
        return memFail(EBADF);
    *f = {};
    spareStandIns.push_back(fd);
    return 0;
}

ssize_t boardRead(int fd, void* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen* f = memOpenFile(fd);
    return f ? memReadAt(*f, buf, len) : memFail(EBADF);
}

ssize_t boardWrite(int fd, const void* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen* f = memOpenFile(fd);
    return f ? memWriteAt(*f, buf, len) : memFail(EBADF);
}

off_t boardSeek(int fd, off_t offset, int whence)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen* f = memOpenFile(fd);
    return f ? memSeekTo(*f, offset, whence) : memFail(EBADF);
}

int boardIoctl(int fd, unsigned long, void*)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    // A bad descriptor is told apart from an open one, which answers every request with ENOTTY.
    return memFail(memOpenFile(fd) ? ENOTTY : EBADF);
}

int boardFstat(int fd, struct stat* st)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen* f = memOpenFile(fd);
    if (!f)
        return memFail(EBADF);
    memStatOf(*f->node, st);
    return 0;
}

int boardFsync(int fd)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    return memOpenFile(fd) ? 0 : memFail(EBADF);
}
