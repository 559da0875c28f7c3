// boardMapPhysical on the memory board: through a descriptor of a
// character node 1:1 (/dev/mem) only.
#include "board/board.h"
#include "board/mem/mem_open_files.h"
#include "board/mem/mem_physical.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Stays -1 until the first mapping makes the memory file; read and changed under memBoardLock.
int physicalMemory = -1;
constexpr off_t physicalBytes = off_t{1} << 32;

}   // namespace

void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical)
{
    std::lock_guard<std::mutex> hold(memBoardLock);
    MemOpen* f = memOpenFile(fd);
    if (!f) {
        errno = EBADF;
        return MAP_FAILED;
    }
    if (!S_ISCHR(f->node->mode) || f->node->rdev != makedev(1, 1)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    // The whole range must fit below 4 GiB: with len 4096 the highest start accepted is
    // 0xFFFFF000.
    if (physical < 0 || physical > physicalBytes - static_cast<off_t>(len)) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    if (physicalMemory < 0) {
        int m = ::memfd_create("memory-board-physical", MFD_CLOEXEC);
        if (m < 0 || ::ftruncate(m, physicalBytes) != 0) {
            // close may overwrite errno, so the first failure's number is kept for the caller.
            int saved = errno;
            if (m >= 0)
                ::close(m);
            errno = saved;
            return MAP_FAILED;
        }
        // Stored only once the file has its full size, so a failed attempt is retried at the next
        // mapping.
        physicalMemory = m;
    }
    return ::mmap(hint, len, PROT_READ | PROT_WRITE, MAP_SHARED, physicalMemory, physical);
}

void memPhysicalClear()
{
    // Mappings already made keep the old memory until they are unmapped, as closing a descriptor
    // does not undo them.
    if (physicalMemory >= 0) {
        ::close(physicalMemory);
        physicalMemory = -1;
    }
}
