// The simulated board's side of the platform seam.
#include "board/board.h"
#include "board/posix_calls.h"
#include "board/sim/board_processes.h"
#include "board/sim/bus_trace.h"
#include "board/sim/device_models.h"
#include "board/sim/sim_board.h"

#include "board/board_paths.h"
#include "board/fpga_map.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string boardRoot;

// Descriptors opened on modelled nodes, so their ioctls reach the model.
std::mutex modelLock;
std::map<int, const SimDeviceModel*> openModels;

const SimDeviceModel* modelOf(int fd)
{
    std::lock_guard<std::mutex> hold(modelLock);
    auto it = openModels.find(fd);
    return it == openModels.end() ? nullptr : it->second;
}

// Lexical normalisation of an absolute board path: "." and ".." components
// are folded without ever going above "/".
std::string normalise(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

bool readLines(const std::string& hostPath, std::vector<std::string>* lines)
{
    FILE* f = fopen(hostPath.c_str(), "r");
    if (!f)
        return false;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        size_t n = strcspn(buf, "\r\n");
        lines->emplace_back(buf, n);
    }
    fclose(f);
    return true;
}

int appendLine(const std::string& hostPath, const std::string& line)
{
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return -1;
    std::string l = line + "\n";
    ssize_t n = ::write(fd, l.data(), l.size());
    ::close(fd);
    return n == static_cast<ssize_t>(l.size()) ? 0 : -1;
}

int powerCutCountdown = 0;
std::atomic<long> wallClockStep{0};

// True when the power cut falls on this step.
bool powerCutNow()
{
    return powerCutCountdown > 0 && --powerCutCountdown == 0;
}

[[noreturn]] void powerCut() { ::_exit(simPowerCutStatus); }

bool writesFile(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// Program locations that stay the machine's own inside a shell command.
bool isProgramPath(std::string_view path)
{
    for (std::string_view dir : {"/bin", "/sbin", "/usr", "/lib"})
        if (path.substr(0, dir.size()) == dir && (path.size() == dir.size() || path[dir.size()] == '/'))
            return true;
    return false;
}

} // namespace

void simCutPowerAtStep(int step) { powerCutCountdown = step; }
void simStepWallClock(long seconds) { wallClockStep += seconds; }

bool simShellCommand(std::string_view command, std::string* onBoard)
{
    for (char c : boardRoot)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("/._-+", c))
            return false;
    constexpr std::string_view before = " \t\n'\"=<>|;&(";
    constexpr std::string_view ends = " \t\n'\";|&<>)";
    std::string out;
    size_t i = 0;
    while (i < command.size()) {
        bool wordStart = i == 0 || before.find(command[i - 1]) != std::string_view::npos;
        if (command[i] == '/' && wordStart) {
            size_t j = i;
            while (j < command.size() && ends.find(command[j]) == std::string_view::npos)
                ++j;
            std::string_view path = command.substr(i, j - i);
            out += isProgramPath(path) ? std::string(path) : simHostPath(path);
            i = j;
        } else {
            out += command[i++];
        }
    }
    *onBoard = out;
    return true;
}

int simAttachBoard(const char* root)
{
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    if (::access((r + simMarkerPath).c_str(), F_OK) != 0) {
        fprintf(stderr, "%s holds no simulated board (make one with: boardsim create %s --role decoder|encoder)\n",
                root, root);
        return -1;
    }
    boardRoot = r;
    return 0;
}

const std::string& simBoardRoot() { return boardRoot; }

std::string simHostPath(std::string_view boardPath)
{
    if (boardPath.empty() || boardPath.front() != '/')
        return std::string(boardPath);
    return boardRoot + normalise(boardPath);
}

bool simFindNode(std::string_view boardPath, SimNode* node)
{
    std::vector<std::string> lines;
    if (!readLines(simHostPath(simNodesPath), &lines))
        return false;
    std::string want = normalise(boardPath);
    bool found = false;
    // The last row for a path wins: a node made again replaces the old one.
    for (const std::string& l : lines) {
        char path[256], type;
        unsigned maj, min, mode;
        if (sscanf(l.c_str(), "%255s %c %u:%u %o", path, &type, &maj, &min, &mode) == 5 && want == path) {
            *node = {type, maj, min, mode};
            found = true;
        }
    }
    return found;
}

int simRecordNode(std::string_view boardPath, const SimNode& node)
{
    char row[320];
    snprintf(row, sizeof row, "%s %c %u:%u %04o", normalise(boardPath).c_str(), node.type, node.major, node.minor,
             node.mode);
    return appendLine(simHostPath(simNodesPath), row);
}

bool simFault(std::string_view kind, std::string_view boardPath)
{
    std::vector<std::string> lines;
    if (!readLines(simHostPath(simFaultsPath), &lines))
        return false;
    std::string want = std::string(kind) + " " + normalise(boardPath);
    for (const std::string& l : lines)
        if (l == want)
            return true;
    return false;
}

int simSetFault(std::string_view kind, std::string_view boardPath)
{
    if (simFault(kind, boardPath))
        return 0;
    return appendLine(simHostPath(simFaultsPath), std::string(kind) + " " + normalise(boardPath));
}

int simClearFaults()
{
    return ::unlink(simHostPath(simFaultsPath).c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

volatile uint8_t* simFpgaBank2()
{
    static std::mutex once;
    static std::string mappedRoot;
    static volatile uint8_t* bank2 = nullptr;
    std::lock_guard<std::mutex> hold(once);
    if (bank2 && mappedRoot == boardRoot)
        return bank2;
    const FpgaBank& b = fpgaBanks[1];
    int fd = ::open(simHostPath(pathDevMem).c_str(), O_RDWR);
    if (fd < 0)
        return nullptr;
    void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(b.physical));
    ::close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    bank2 = static_cast<volatile uint8_t*>(p);
    mappedRoot = boardRoot;
    return bank2;
}

// ---- the seam ----

int boardOpen(const char* path, int flags, mode_t mode)
{
    if (writesFile(flags) && powerCutNow())
        powerCut();
    if (simFault("refuse-open", path)) {
        errno = EACCES;
        return -1;
    }
    int fd = ::open(simHostPath(path).c_str(), flags, mode);
    if (fd >= 0) {
        if (const SimDeviceModel* m = simDeviceModel(normalise(path))) {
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
    if (powerCutNow())
        powerCut();
    const SimDeviceModel* m = modelOf(fd);
    if (m && m->traced)
        simTraceClose(m->path);
    {
        std::lock_guard<std::mutex> hold(modelLock);
        openModels.erase(fd);
    }
    return ::close(fd);
}

std::string_view simOpenNodePath(int fd)
{
    const SimDeviceModel* m = modelOf(fd);
    return m ? m->path : std::string_view();
}

ssize_t boardRead(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t boardWrite(int fd, const void* buf, size_t len)
{
    if (powerCutNow()) {
        // A torn write: half of it reached the file.
        if (::write(fd, buf, len / 2) < 0)
            powerCut();
        powerCut();
    }
    return ::write(fd, buf, len);
}
off_t boardSeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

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
    int fd = ::open(simHostPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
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

time_t boardWallSeconds() { return ::time(nullptr) + wallClockStep.load(); }
time_t boardMonotonicSeconds() { return posixMonotonicSeconds(); }

int boardUsleep(unsigned micros)
{
    simTraceWait(micros);
    return ::usleep(micros);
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
    if (powerCutNow())
        powerCut();
    return ::unlink(simHostPath(path).c_str());
}

int boardRename(const char* from, const char* to)
{
    if (powerCutNow())
        powerCut();
    if (simFault("refuse-rename", to)) {
        errno = EIO;
        return -1;
    }
    return ::rename(simHostPath(from).c_str(), simHostPath(to).c_str());
}

int boardFsync(int fd)
{
    if (powerCutNow())
        powerCut();
    return ::fsync(fd);
}

// Link texts are board paths: an absolute target resolves in the board root.
ssize_t boardReadlink(const char* path, char* buf, size_t size)
{
    return ::readlink(simHostPath(path).c_str(), buf, size);
}

int boardSyncDir(const char* dir)
{
    if (powerCutNow())
        powerCut();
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
        fprintf(stderr, "board root %s cannot be named in a shell command\n", boardRoot.c_str());
        return -1;
    }
    return posixRunShell(onBoard.c_str());
}
