// The memory board's side of the platform seam.
#include "board/board.h"
#include "board/mem/mem_board.h"
#include "board/mem/mem_tree.h"
#include "board/posix_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps a whole board in memory: names resolve through memFind to nodes, and an open pairs a node
// with its own offset and flags. Descriptors and stdio streams share readAt, writeAt and seekTo,
// so both behave alike. This lock guards the tree, the descriptor table and the physical memory;
// the seam functions and stream callbacks take it, and the helpers below expect it held. It is not
// recursive, so code holding it must not call another function that takes it. The clock of pauses
// has its own lock.
std::mutex boardLock;

struct MemOpen {
    MemNodeRef node;   // null: the descriptor is not open
    off_t offset;
    int flags;
};

// Open descriptors, indexed by their stand-in's number, and stand-ins free for reuse.
std::vector<MemOpen> openFiles;
std::vector<int> spareStandIns;
int physicalMemory = -1;
// 4 GiB, the full reach of a 32-bit physical address. The shift is done in off_t because 32 places
// would overflow an int.
constexpr off_t physicalBytes = off_t{1} << 32;

// The -1 converts to int, ssize_t and off_t alike, so callers of each kind can return it directly.
int fail(int error)
{
    errno = error;
    return -1;
}

// Finds what stands at `path`; false, with errno set, when nothing does or
// the walk stopped before the last name.
bool memFindExisting(const char* path, MemPlace* p)
{
    memFind(path, p);
    if (p->error || !p->node) {
        errno = p->error ? p->error : ENOENT;
        return false;
    }
    return true;
}

// The mask can only be read by setting it, which leaves it at zero for a moment. It is therefore
// read once, at first use, and a later umask of the process has no effect here.
mode_t creationMask()
{
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// The access mode is a field to compare, not a set of bits to test: O_RDONLY is zero, and O_RDWR
// must pass both checks.
bool readable(int flags) { return (flags & O_ACCMODE) != O_WRONLY; }
bool writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// Opens or creates, as open(2) would: 0, or the error number.
int openNode(const char* path, int flags, mode_t mode, MemOpen* opened)
{
    MemPlace p;
    memFind(path, &p);
    if (p.error)
        return p.error;
    if (!p.node) {
        if (!(flags & O_CREAT))
            return ENOENT;
        // A new entry made by open is a regular file, so a name ending in a slash, which asks for
        // a directory, is refused.
        if (p.path == "/" || path[strlen(path) - 1] == '/')
            return EISDIR;
        // With mode 0666 and a mask of 022 the file gets 0644.
        p.node = memInsert(p.path, S_IFREG | (mode & 07777 & ~creationMask()));
    } else {
        if ((flags & O_CREAT) && (flags & O_EXCL))
            return EEXIST;
        // A directory can be opened for reading only. writeAt relies on this and does not check
        // for one.
        if (S_ISDIR(p.node->mode) && (writable(flags) || (flags & O_CREAT)))
            return EISDIR;
        if (!S_ISDIR(p.node->mode) && (flags & O_DIRECTORY))
            return ENOTDIR;
        // Truncation needs write access and a regular file. The node is shared, so other opens see
        // it empty at once but keep their offsets.
        if ((flags & O_TRUNC) && writable(flags) && S_ISREG(p.node->mode)) {
            p.node->bytes.clear();
            memTouch(*p.node);
        }
    }
    *opened = {p.node, 0, flags};
    return 0;
}

ssize_t readAt(MemOpen& f, void* buf, size_t len)
{
    if (!readable(f.flags))
        return fail(EBADF);
    if (S_ISDIR(f.node->mode))
        return fail(EISDIR);
    const std::string& bytes = f.node->bytes;
    // Being at or past the end is end of file, not an error. It also keeps the subtraction below
    // from wrapping: with 10 bytes and offset 8, a read of 16 gives 2, and the next gives 0.
    if (f.offset >= static_cast<off_t>(bytes.size()))
        return 0;
    size_t n = std::min(len, bytes.size() - static_cast<size_t>(f.offset));
    memcpy(buf, bytes.data() + f.offset, n);
    f.offset += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
}

ssize_t writeAt(MemOpen& f, const void* buf, size_t len)
{
    if (!writable(f.flags))
        return fail(EBADF);
    std::string& bytes = f.node->bytes;
    // Appending moves to the current end before each write, so an earlier seek or growth through
    // another open cannot make it overwrite data.
    if (f.flags & O_APPEND)
        f.offset = static_cast<off_t>(bytes.size());
    size_t at = static_cast<size_t>(f.offset);
    if (at == bytes.size()) {
        bytes.append(static_cast<const char*>(buf), len);
    } else {
        // A write beyond the end fills the gap with zeros: 4 bytes, offset 10 and 2 new bytes give
        // a size of 12, with bytes 4 to 9 zero. A write inside the file leaves the size alone.
        if (bytes.size() < at + len)
            bytes.resize(at + len, '\0');
        memcpy(bytes.data() + at, buf, len);
    }
    f.offset += static_cast<off_t>(len);
    memTouch(*f.node);
    return static_cast<ssize_t>(len);
}

off_t seekTo(MemOpen& f, off_t offset, int whence)
{
    // An unknown whence becomes -1 and is refused below. Offsets are never stored negative, so
    // SEEK_CUR cannot yield that value. In a file of 10 bytes, SEEK_END with -4 gives 6, while -11
    // fails and leaves the offset as it was.
    off_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? f.offset
                 : whence == SEEK_END ? static_cast<off_t>(f.node->bytes.size())
                                      : -1;
    if (base < 0 || base + offset < 0)
        return fail(EINVAL);
    f.offset = base + offset;
    return f.offset;
}

// Null for a negative number, one beyond the table or a closed slot. The pointer goes into the
// vector, so it must not be kept past the lock or across an open that grows the table.
MemOpen* openFile(int fd)
{
    if (fd < 0 || static_cast<size_t>(fd) >= openFiles.size() || !openFiles[static_cast<size_t>(fd)].node)
        return nullptr;
    return &openFiles[static_cast<size_t>(fd)];
}

// Streams of boardFopen: libc's FILE over an open memory file, with a
// small buffer of its own (libc's would be 8 KiB, allocated and filled by
// the sanitizer at each open, where the board's text files are lines).
struct MemStream {
    // A stream carries its own open state and has no entry in openFiles, so it uses up no
    // descriptor number.
    MemOpen file;
    char buffer[512];
};

// Stdio calls the callbacks after boardFopen has let go of the lock, so each takes it itself.
ssize_t streamRead(void* cookie, char* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(boardLock);
    return readAt(static_cast<MemStream*>(cookie)->file, buf, len);
}

ssize_t streamWrite(void* cookie, const char* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(boardLock);
    ssize_t n = writeAt(static_cast<MemStream*>(cookie)->file, buf, len);
    return n < 0 ? 0 : n;   // a stream's writer reports an error with 0
}

int streamSeek(void* cookie, off64_t* offset, int whence)
{
    std::lock_guard<std::mutex> hold(boardLock);
    // The offset is both input and output: stdio reads the new absolute position back from it, and
    // a failed seek leaves it unchanged.
    off_t at = seekTo(static_cast<MemStream*>(cookie)->file, static_cast<off_t>(*offset), whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

// fclose flushes through the buffer before it calls this, and never
// touches the buffer afterwards.
int streamClose(void* cookie)
{
    std::lock_guard<std::mutex> hold(boardLock);
    delete static_cast<MemStream*>(cookie);
    return 0;
}

// fopen's modes as open's flags; -1 for a mode fopen refuses.
int streamFlags(const char* mode)
{
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    // Other letters, such as b, are ignored. For example, w+x becomes read-write with create,
    // truncate and exclusive.
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*m == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

// As root: everything but running a file without an execute bit.
bool mayAccess(const MemNode& n, int how)
{
    // Read, write and existence checks pass for any node that was found.
    return !(how & X_OK) || S_ISDIR(n.mode) || (n.mode & 0111);
}

} // namespace

int boardOpen(const char* path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen opened;
    if (int error = openNode(path, flags, mode, &opened))
        return fail(error);
    int fd;
    if (!spareStandIns.empty()) {
        fd = spareStandIns.back();
        spareStandIns.pop_back();
    } else {
        // An empty memory file serves only to obtain a number that no other open descriptor of the
        // process has. The data stays in the node.
        fd = ::memfd_create("memory-board-file", MFD_CLOEXEC);
        if (fd < 0)
            return -1;
    }
    // The number is the index, so descriptor 12 needs at least 13 slots; slots skipped on the way
    // have no node and count as not open.
    if (static_cast<size_t>(fd) >= openFiles.size())
        openFiles.resize(static_cast<size_t>(fd) + 1);
    openFiles[static_cast<size_t>(fd)] = opened;
    return fd;
}

int boardClose(int fd)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen* f = openFile(fd);
    // A second close finds the cleared slot and fails here, which keeps a number from entering the
    // spare list twice.
    if (!f)
        return fail(EBADF);
    *f = {};
    spareStandIns.push_back(fd);
    return 0;
}

ssize_t boardRead(int fd, void* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen* f = openFile(fd);
    return f ? readAt(*f, buf, len) : fail(EBADF);
}

ssize_t boardWrite(int fd, const void* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen* f = openFile(fd);
    return f ? writeAt(*f, buf, len) : fail(EBADF);
}

off_t boardSeek(int fd, off_t offset, int whence)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen* f = openFile(fd);
    return f ? seekTo(*f, offset, whence) : fail(EBADF);
}

// No device has requests here: an open descriptor gets ENOTTY, even on a device node.
int boardIoctl(int fd, unsigned long, void*)
{
    std::lock_guard<std::mutex> hold(boardLock);
    return fail(openFile(fd) ? ENOTTY : EBADF);
}

namespace {

void statOf(const MemNode& n, struct stat* st)
{
    *st = {};
    // All nodes report the same device, so the inode number alone tells them apart.
    st->st_dev = makedev(0, 42);
    st->st_ino = n.ino;
    st->st_mode = n.mode;
    st->st_nlink = S_ISDIR(n.mode) ? 2 : 1;
    static const uid_t owner = ::geteuid();
    static const gid_t group = ::getegid();
    st->st_uid = owner;
    st->st_gid = group;
    st->st_rdev = n.rdev;
    st->st_size = static_cast<off_t>(n.bytes.size());
    st->st_blksize = 4096;
    // Rounded up to blocks of 512: 513 bytes count as 2, an empty file as 0.
    st->st_blocks = static_cast<blkcnt_t>((n.bytes.size() + 511) / 512);
    st->st_atim = st->st_mtim = st->st_ctim = n.changed;
}

} // namespace

int boardStat(const char* path, struct stat* st)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    statOf(*p.node, st);
    return 0;
}

int boardFstat(int fd, struct stat* st)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen* f = openFile(fd);
    if (!f)
        return fail(EBADF);
    statOf(*f->node, st);
    return 0;
}

int boardAccess(const char* path, int how)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    return mayAccess(*p.node, how) ? 0 : fail(EACCES);
}

int boardMknod(const char* path, mode_t mode, dev_t dev)
{
    std::lock_guard<std::mutex> hold(boardLock);
    // Only character and block devices can be made this way; other types are refused before the
    // path is looked up.
    if (!S_ISCHR(mode) && !S_ISBLK(mode))
        return fail(EINVAL);
    MemPlace p;
    memFind(path, &p);
    if (p.error)
        return fail(p.error);
    if (p.node)
        return fail(EEXIST);
    memInsert(p.path, (mode & S_IFMT) | (mode & 07777 & ~creationMask()), dev);
    return 0;
}

int boardChmod(const char* path, mode_t mode)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    // The type bits stay, since the rest of the code tells files, directories and devices apart by
    // them. The creation mask does not apply to a chmod.
    p.node->mode = (p.node->mode & S_IFMT) | (mode & 07777);
    return 0;
}

FILE* boardFopen(const char* path, const char* mode)
{
    int flags = streamFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen opened;
    if (int error = openNode(path, flags, 0666, &opened)) {
        errno = error;
        return nullptr;
    }
    auto* cookie = new MemStream{opened, {}};
    FILE* f = fopencookie(cookie, mode, {streamRead, streamWrite, streamSeek, streamClose});
    if (!f) {
        // No stream exists to call streamClose, so the cookie is freed here.
        delete cookie;
        return nullptr;
    }
    // The buffer must be set before the first read or write, and it lives in the cookie so that it
    // lasts as long as the stream.
    setvbuf(f, cookie->buffer, _IOFBF, sizeof cookie->buffer);
    return f;
}

void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen* f = openFile(fd);
    if (!f) {
        errno = EBADF;
        return MAP_FAILED;
    }
    // The node is recognised by its device number, whatever its name, so it must have been made as
    // character device 1, 1.
    if (!S_ISCHR(f->node->mode) || f->node->rdev != makedev(1, 1)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    // Written as a subtraction so that a large address plus length cannot overflow. A length of
    // 0x800000 is accepted up to address 0xFF800000.
    if (physical < 0 || physical > physicalBytes - static_cast<off_t>(len)) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    // Made at the first mapping and shared by later ones, so two mappings of one address see each
    // other's writes. The file is sparse: memory is used only for pages touched. The descriptor is
    // stored only after both steps succeed, so a failure is tried afresh next time.
    if (physicalMemory < 0) {
        int m = ::memfd_create("memory-board-physical", MFD_CLOEXEC);
        if (m < 0 || ::ftruncate(m, physicalBytes) != 0) {
            int saved = errno;
            if (m >= 0)
                ::close(m);
            errno = saved;
            return MAP_FAILED;
        }
        physicalMemory = m;
    }
    return ::mmap(hint, len, PROT_READ | PROT_WRITE, MAP_SHARED, physicalMemory, physical);
}

int boardUnlink(const char* path)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    if (S_ISDIR(p.node->mode))
        return fail(EISDIR);
    memErase(p.path);
    return 0;
}

int boardRename(const char* from, const char* to)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace src;
    memFind(from, &src);
    if (src.error || !src.node)
        return fail(src.error ? src.error : ENOENT);
    MemPlace dst;
    memFind(to, &dst);
    if (dst.error)
        return fail(dst.error);
    if (src.path == "/" || dst.path == "/")
        return fail(EBUSY);
    bool dirs = S_ISDIR(src.node->mode);
    // A directory cannot move into itself. The slash check separates /a to /a/b, which is refused,
    // from /a to /ab, which merely shares a prefix.
    if (dirs && dst.path.starts_with(src.path) && dst.path.size() > src.path.size() &&
        dst.path[src.path.size()] == '/')
        return fail(EINVAL);
    if (dst.node) {
        // Renaming a node onto itself succeeds and changes nothing.
        if (dst.node == src.node)
            return 0;
        if (dirs && !S_ISDIR(dst.node->mode))
            return fail(ENOTDIR);
        if (!dirs && S_ISDIR(dst.node->mode))
            return fail(EISDIR);
        if (dirs && !memDirEmpty(dst.path))
            return fail(ENOTEMPTY);
    }
    memMove(src.path, dst.path);
    return 0;
}

int boardFsync(int fd)
{
    std::lock_guard<std::mutex> hold(boardLock);
    return openFile(fd) ? 0 : fail(EBADF);
}

ssize_t boardReadlink(const char* path, char*, size_t)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    if (!memFindExisting(path, &p))
        return -1;
    // There are no symbolic links here, and EINVAL is readlink's answer for a name that is not
    // one.
    return fail(EINVAL);
}

int boardSyncDir(const char* dir)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    if (!memFindExisting(dir, &p))
        return -1;
    return S_ISDIR(p.node->mode) ? 0 : fail(ENOTDIR);
}

DIR* boardOpendir(const char* dir)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    memFind(dir, &p);
    // The result is null even for an existing directory, which reports ENOTSUP; errno tells that
    // apart from a missing name or a plain file.
    errno = p.error ? p.error : !p.node ? ENOENT : !S_ISDIR(p.node->mode) ? ENOTDIR : ENOTSUP;
    return nullptr;
}

// No shell: as system(NULL) says when there is none.
int boardRunShell(const char* command) { return command ? fail(ENOSYS) : 0; }

// The clock runs on the pauses: a pause sleeps not at all and moves both
// clocks on by its length, so that a lock left held costs a fuzz input no
// real seconds.
namespace {

// Under a lock: the board's 32-bit processor has no 64-bit atomics of its own.
std::mutex pauseLock;
uint64_t pausedMicros = 0;

time_t pausedSeconds()
{
    std::lock_guard<std::mutex> hold(pauseLock);
    // Pauses are summed in microseconds before rounding down, so three of 400000 count as 1 second
    // instead of none.
    return static_cast<time_t>(pausedMicros / 1000000);
}

} // namespace

time_t boardWallSeconds() { return ::time(nullptr) + pausedSeconds(); }
time_t boardMonotonicSeconds() { return posixMonotonicSeconds() + pausedSeconds(); }
int boardUsleep(unsigned micros)
{
    std::lock_guard<std::mutex> hold(pauseLock);
    // Returns at once; the pause shows only in the two clocks above.
    pausedMicros += micros;
    return 0;
}

int boardStartProgram(const char*, const BoardArg*, size_t, BoardCommand*) { return fail(ENOSYS); }
int boardStartShellRead(const char*, BoardCommand*) { return fail(ENOSYS); }
// No command can have been started, so there is no child to wait for.
int boardFinishCommand(BoardCommand*) { return fail(ECHILD); }
int boardReboot() { return fail(ENOSYS); }

// Empties the tree and drops the physical memory; the next mapping starts from zeros, while
// existing mappings keep the old pages until unmapped. The descriptor table and the paused time
// are not reset.
void memBoardClear()
{
    std::lock_guard<std::mutex> hold(boardLock);
    memClearTree();
    if (physicalMemory >= 0) {
        ::close(physicalMemory);
        physicalMemory = -1;
    }
}

int memBoardMakeDir(const char* path, mode_t mode)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    memFind(path, &p);
    if (p.error)
        return fail(p.error);
    if (p.node)
        return fail(EEXIST);
    memInsert(p.path, S_IFDIR | (mode & 07777 & ~creationMask()));
    return 0;
}

int memBoardPutFile(const char* path, const void* data, size_t size, mode_t mode)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemOpen f;
    // The mode counts only when the file is new; an existing one keeps its own.
    if (int error = openNode(path, O_WRONLY | O_CREAT | O_TRUNC, mode, &f))
        return fail(error);
    f.node->bytes.assign(static_cast<const char*>(data), size);
    memTouch(*f.node);
    return 0;
}

bool memBoardGetFile(const char* path, std::string* bytes)
{
    std::lock_guard<std::mutex> hold(boardLock);
    MemPlace p;
    memFind(path, &p);
    // On failure the caller's string is left untouched.
    if (p.error || !p.node || S_ISDIR(p.node->mode)) {
        errno = p.error ? p.error : !p.node ? ENOENT : EISDIR;
        return false;
    }
    *bytes = p.node->bytes;
    return true;
}
