// A real kernel with the board's own devices modelled: the board's side of
// the seam for everything a Linux kernel gives (files, the MTD character
// devices, device nodes, sockets, scheduling, signals, programs, reboot),
// and the simulated board's models for what only the board has: the FPGA
// window behind /dev/mem, the audio frame device, spidev, the two bus
// bridges and the codec control device. The models' state lives in a
// simulated board at kernelModelRoot (made with `boardsim create`), so the
// simulator's audio hardware model and tools see the same registers and
// rings as the programs.
//
// The audio device's node is the kernel's: the daemon makes it with mknod
// when it is missing, and an open of it reaches the model only when the
// kernel's node is there.
#include "board/board.h"
#include "board/board_paths.h"
#include "board/posix_calls.h"
#include "board/posix_command.h"
#include "board/sim/device_models.h"
#include "board/sim/node_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kernelModelRoot = "/var/lib/talkback-model";

// The nodes that stand for the board's own hardware.
constexpr const char* modelledNodes[] = {pathDevMem,     pathAudioDevice, pathSpiDevice0, pathSpiDevice1,
                                         pathSpiDevice2, pathI2cBridge,   pathSpiBridge,  pathCodecControl};

bool modelled(const char* path)
{
    for (const char* node : modelledNodes)
        if (std::strcmp(path, node) == 0)
            return true;
    return false;
}

std::mutex modelLock;
std::map<int, const SimDeviceModel*> openModels;

// The model serving a descriptor (null for the FPGA window, which has no
// requests); `isModelled` says whether the descriptor is a model's at all.
const SimDeviceModel* modelOf(int fd, bool* isModelled = nullptr)
{
    std::lock_guard<std::mutex> hold(modelLock);
    auto it = openModels.find(fd);
    if (isModelled)
        *isModelled = it != openModels.end();
    return it == openModels.end() ? nullptr : it->second;
}

// The models' board, attached once; false (errno ENODEV) when none was made.
bool modelsAttached()
{
    static std::once_flag once;
    static bool attached = false;
    std::call_once(once, [] { attached = simAttachBoard(kernelModelRoot) == 0; });
    if (!attached)
        errno = ENODEV;
    return attached;
}

// The audio device is made by the board's software: the kernel's node made,
// the model's board is given the same node before its first open.
bool mirrorKernelNode(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    if (!S_ISCHR(st.st_mode)) {
        errno = ENXIO;
        return false;
    }
    SimNode node;
    if (simFindNode(path, &node))
        return true;
    int fd = ::open(simHostPathNoFollow(path).c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return simRecordNode(path, {'c', major(st.st_rdev), minor(st.st_rdev), st.st_mode & 07777u}) == 0;
}

int openModelled(const char* path, int flags, mode_t mode)
{
    if (!modelsAttached())
        return -1;
    const SimDeviceModel* m = simDeviceModel(path);
    if (m && !m->withBoard && !mirrorKernelNode(path))
        return -1;
    // The model's files are made with its board: an open never makes one.
    int fd = ::open(simHostPath(path).c_str(), flags & ~O_CREAT, mode);
    if (fd < 0)
        return -1;
    if (m) {
        if (m->data && m->data->open(m->path, fd, flags) != 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
    }
    std::lock_guard<std::mutex> hold(modelLock);
    openModels[fd] = m;
    return fd;
}

}   // namespace

std::string_view simOpenNodePath(int fd)
{
    const SimDeviceModel* m = modelOf(fd);
    return m ? m->path : std::string_view();
}

int boardOpen(const char* path, int flags, mode_t mode)
{
    return modelled(path) ? openModelled(path, flags, mode) : ::open(path, flags, mode);
}

int boardClose(int fd)
{
    {
        std::lock_guard<std::mutex> hold(modelLock);
        openModels.erase(fd);
    }
    return ::close(fd);
}

ssize_t boardRead(int fd, void* buf, size_t len)
{
    const SimDeviceModel* m = modelOf(fd);
    return m && m->data ? m->data->read(fd, buf, len) : ::read(fd, buf, len);
}

ssize_t boardWrite(int fd, const void* buf, size_t len)
{
    const SimDeviceModel* m = modelOf(fd);
    return m && m->data ? m->data->write(fd, buf, len) : ::write(fd, buf, len);
}

off_t boardSeek(int fd, off_t offset, int whence)
{
    const SimDeviceModel* m = modelOf(fd);
    return m && m->data && m->data->seek ? m->data->seek(fd, offset, whence) : ::lseek(fd, offset, whence);
}

int boardIoctl(int fd, unsigned long request, void* arg)
{
    const SimDeviceModel* m = modelOf(fd);
    if (m && m->ioctl)
        return m->ioctl(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

int boardFstat(int fd, struct stat* st)
{
    if (::fstat(fd, st) != 0)
        return -1;
    simShowOpenNode(fd, st);
    return 0;
}

// The only physical memory the programs map is the FPGA's: the model's window.
void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical)
{
    struct stat st;
    bool isModelled = false;
    modelOf(fd, &isModelled);
    if (!isModelled || ::fstat(fd, &st) != 0 || st.st_size < physical + static_cast<off_t>(len)) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    return ::mmap(hint, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, physical);
}
