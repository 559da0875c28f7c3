// The simulated board's side of the platform seam.
#include "board/board.h"
#include "board/posix_calls.h"
#include "board/sim/board_commands.h"
#include "board/sim/board_processes.h"
#include "board/sim/bus_trace.h"
#include "board/sim/device_models.h"
#include "board/sim/sim_board.h"

#include "board/board_paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Descriptors opened on modelled nodes, so their ioctls reach the model.
std::mutex modelLock;
std::map<int, const SimDeviceModel*> openModels;

const SimDeviceModel* modelOf(int fd)
{
    std::lock_guard<std::mutex> hold(modelLock);
    auto it = openModels.find(fd);
    return it == openModels.end() ? nullptr : it->second;
}

bool writesFile(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// Descriptors of board files that a power-cut switch covers, with the file
// the switch names and its byte count.
struct PowerCutFile {
    std::string file;
    uint64_t limit;
};
std::map<int, PowerCutFile> powerCutFiles;

bool powerCutFileOf(int fd, PowerCutFile* cut)
{
    std::lock_guard<std::mutex> hold(modelLock);
    auto it = powerCutFiles.find(fd);
    if (it == powerCutFiles.end())
        return false;
    *cut = it->second;
    return true;
}

// Descriptors of board files that a power-cut-at switch covers, with the
// file the switch names and its step.
struct PowerCutStep {
    std::string file;
    uint64_t step;
};
std::map<int, PowerCutStep> powerCutStepFiles;

// One call on a file a power-cut-at switch covers: the power is cut when
// it is the switch's step.
void countStep(const PowerCutStep& s)
{
    if (simPowerCutStepReached(s.file, s.step))
        simPowerCut();
}

// A call on `path` (or, with `directory`, on the directory `path`).
void countStepOn(const char* path, bool directory)
{
    PowerCutStep s;
    if (simPowerCutStepSwitch(path, directory, &s.file, &s.step))
        countStep(s);
}

bool stepFileOf(int fd, PowerCutStep* s)
{
    std::lock_guard<std::mutex> hold(modelLock);
    auto it = powerCutStepFiles.find(fd);
    if (it == powerCutStepFiles.end())
        return false;
    *s = it->second;
    return true;
}

}   // namespace

int boardOpen(const char* path, int flags, mode_t mode)
{
    if (writesFile(flags) && simPowerCutNow())
        simPowerCut();
    PowerCutStep step;
    bool stepped = writesFile(flags) && !simDeviceModel(simBoardPath(path)) &&
                   simPowerCutStepSwitch(path, false, &step.file, &step.step);
    if (stepped)
        countStep(step);
    if (simFault("refuse-open", path)) {
        errno = EACCES;
        return -1;
    }
    // As the kernel does, O_NOFOLLOW and O_CREAT|O_EXCL never follow a link
    // in the last component.
    bool noFollow = (flags & O_NOFOLLOW) || ((flags & O_CREAT) && (flags & O_EXCL));
    int fd = ::open((noFollow ? simHostPathNoFollow(path) : simHostPath(path)).c_str(), flags, mode);
    if (fd >= 0 && writesFile(flags) && !simDeviceModel(simBoardPath(path))) {
        PowerCutFile cut;
        if (simPowerCutSwitch(path, &cut.file, &cut.limit)) {
            std::lock_guard<std::mutex> hold(modelLock);
            powerCutFiles[fd] = cut;
        }
    }
    if (fd >= 0 && stepped) {
        std::lock_guard<std::mutex> hold(modelLock);
        powerCutStepFiles[fd] = step;
    }
    if (fd >= 0) {
        if (const SimDeviceModel* m = simDeviceModel(simBoardPath(path))) {
            // The node's file is the node; its data may live elsewhere.
            if (m->data && m->data->open(m->path, fd, flags) != 0) {
                int saved = errno;
                ::close(fd);
                errno = saved;
                return -1;
            }
            {
                std::lock_guard<std::mutex> hold(modelLock);
                openModels[fd] = m;
            }
            if (m->traced)
                simTraceOpen(m->path);
        }
    }
    return fd;
}

int boardClose(int fd)
{
    if (simPowerCutNow())
        simPowerCut();
    if (PowerCutStep step; stepFileOf(fd, &step))
        countStep(step);
    const SimDeviceModel* m = modelOf(fd);
    if (m && m->traced)
        simTraceClose(m->path);
    {
        std::lock_guard<std::mutex> hold(modelLock);
        openModels.erase(fd);
        powerCutFiles.erase(fd);
        powerCutStepFiles.erase(fd);
    }
    return ::close(fd);
}

std::string_view simOpenNodePath(int fd)
{
    const SimDeviceModel* m = modelOf(fd);
    return m ? m->path : std::string_view();
}

ssize_t boardRead(int fd, void* buf, size_t len)
{
    const SimDeviceModel* m = modelOf(fd);
    return m && m->data ? m->data->read(fd, buf, len) : ::read(fd, buf, len);
}

ssize_t boardWrite(int fd, const void* buf, size_t len)
{
    const SimDeviceModel* m = modelOf(fd);
    auto write = m && m->data ? m->data->write : ::write;
    if (simPowerCutNow()) {
        // A torn write: half of it reached the file.
        if (write(fd, buf, len / 2) < 0)
            simPowerCut();
        simPowerCut();
    }
    if (PowerCutStep step; stepFileOf(fd, &step) && simPowerCutStepReached(step.file, step.step)) {
        // A torn write, as above.
        if (write(fd, buf, len / 2) < 0)
            simPowerCut();
        simPowerCut();
    }
    // The power-cut-after-BYTES switch of a board file: the bytes before the
    // cut reach the file, the rest never does.
    if (PowerCutFile cut; powerCutFileOf(fd, &cut)) {
        uint64_t reached = simBytesBeforePowerCut(cut.file, cut.limit, len);
        if (reached < len) {
            if (reached > 0)
                write(fd, buf, reached);
            simPowerCut();
        }
    }
    return write(fd, buf, len);
}
off_t boardSeek(int fd, off_t offset, int whence)
{
    const SimDeviceModel* m = modelOf(fd);
    return m && m->data && m->data->seek ? m->data->seek(fd, offset, whence) : ::lseek(fd, offset, whence);
}

int boardIoctl(int fd, unsigned long request, void* arg)
{
    if (const SimDeviceModel* m = modelOf(fd))
        return m->ioctl(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

int boardStat(const char* path, struct stat* st)
{
    if (::stat(simHostPath(path).c_str(), st) != 0)
        return -1;
    // A node made on the board is a placeholder file here: show it as the node.
    SimNode node;
    if (path[0] == '/' && simFindNode(path, &node)) {
        st->st_mode = (node.type == 'b' ? S_IFBLK : S_IFCHR) | node.mode;
        st->st_rdev = makedev(node.major, node.minor);
    }
    return 0;
}

int boardFstat(int fd, struct stat* st)
{
    if (::fstat(fd, st) != 0)
        return -1;
    simShowOpenNode(fd, st);
    return 0;
}

int boardAccess(const char* path, int how) { return ::access(simHostPath(path).c_str(), how); }

int boardMknod(const char* path, mode_t mode, dev_t dev)
{
    if (simFault("refuse-mknod", path)) {
        errno = EPERM;
        return -1;
    }
    if (!S_ISCHR(mode) && !S_ISBLK(mode)) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(simHostPathNoFollow(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return -1;
    ::close(fd);
    // The kernel cuts a new node's permissions by the process's umask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return simRecordNode(path, {S_ISBLK(mode) ? 'b' : 'c', major(dev), minor(dev), mode & 07777u & ~mask});
}

int boardChmod(const char* path, mode_t mode)
{
    if (::chmod(simHostPath(path).c_str(), mode & 07777u) != 0)
        return -1;
    SimNode node;
    if (path[0] == '/' && simFindNode(path, &node)) {
        node.mode = mode & 07777u;
        return simRecordNode(path, node);
    }
    return 0;
}

time_t boardWallSeconds() { return simWallSeconds(); }
time_t boardMonotonicSeconds() { return simMonotonicSeconds(); }

int boardUsleep(unsigned micros)
{
    simTraceWait(micros);
    return simPause(micros);
}

FILE* boardFopen(const char* path, const char* mode) { return ::fopen(simHostPath(path).c_str(), mode); }

void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical)
{
    // The fault switch refuse-map-PHYSICAL (lower-case hex) on /dev/mem
    // refuses the mapping at that physical address.
    char kind[40];
    snprintf(kind, sizeof kind, "refuse-map-%llx", static_cast<unsigned long long>(physical));
    if (simFault(kind, pathDevMem)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Past the end of the window file a mapping would fault on first access.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < physical + static_cast<off_t>(len)) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    return ::mmap(hint, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, physical);
}

int boardUnlink(const char* path)
{
    if (simPowerCutNow())
        simPowerCut();
    countStepOn(path, false);
    return ::unlink(simHostPathNoFollow(path).c_str());
}

int boardRename(const char* from, const char* to)
{
    if (simPowerCutNow())
        simPowerCut();
    countStepOn(to, false);
    if (simFault("refuse-rename", to)) {
        errno = EIO;
        return -1;
    }
    return ::rename(simHostPathNoFollow(from).c_str(), simHostPathNoFollow(to).c_str());
}

int boardFsync(int fd)
{
    if (simPowerCutNow())
        simPowerCut();
    if (PowerCutStep step; stepFileOf(fd, &step))
        countStep(step);
    return ::fsync(fd);
}

// Link texts are board paths: an absolute target resolves in the board root.
ssize_t boardReadlink(const char* path, char* buf, size_t size)
{
    return ::readlink(simHostPathNoFollow(path).c_str(), buf, size);
}

int boardSyncDir(const char* dir)
{
    if (simPowerCutNow())
        simPowerCut();
    countStepOn(dir, true);
    if (simFault("refuse-sync", dir)) {
        errno = EIO;
        return -1;
    }
    return posixSyncDir(simHostPath(dir).c_str());
}

DIR* boardOpendir(const char* dir) { return ::opendir(simHostPath(dir).c_str()); }

int boardRunShell(const char* command)
{
    if (!command)
        return 1;
    // killall, pidof and reboot reach the board's own processes alone.
    if (int status; simShellOnBoard(command, stdout, &status))
        return status;
    std::string onBoard;
    if (!simShellCommand(command, &onBoard)) {
        fprintf(stderr, "board root %s cannot be named in a shell command\n", simBoardRoot().c_str());
        return -1;
    }
    return posixRunShell(onBoard.c_str());
}
