// The simulated board's processes: registered by lock files, listed, signalled
// and ended by a restart; nothing here ever signals or restarts anything of
// the machine.
#include "board/sim/board_processes.h"

#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The names this process registered under, with their locked files kept open:
// closing any descriptor of a locked file would drop the lock.
std::vector<std::string> ownNames;

bool validName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

std::string entryName(int pid, const std::string& name) { return std::to_string(pid) + "-" + name; }

// The attached board's registry directory, opened without following a link
// at any level below the board root: a registry (or its /sim) planted as a
// link to another board's is no registry of this board. -1 when there is none.
int openRegistry()
{
    int dir = ::open(simBoardRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string_view rest = simProcessesPath;
    while (dir >= 0 && !rest.empty()) {
        rest.remove_prefix(rest.find_first_not_of('/'));
        size_t end = std::min(rest.find('/'), rest.size());
        std::string part(rest.substr(0, end));
        rest.remove_prefix(end);
        int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

// True while the process `pid` holds the lock of its entry in `registry`.
// The entry is taken only as a plain file of the registry's own, with one
// link: a symbolic or hard link planted there from another board names no
// process of this one.
bool holdsLock(int registry, int pid, const std::string& name)
{
    if (pid == getpid())
        return std::find(ownNames.begin(), ownNames.end(), name) != ownNames.end();
    int fd = ::openat(registry, entryName(pid, name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ::fcntl(fd, F_GETLK, &lock) == 0 &&
                lock.l_type != F_UNLCK && lock.l_pid == pid;
    ::close(fd);
    return held;
}

bool holdsLock(int pid, const std::string& name)
{
    int registry = openRegistry();
    if (registry < 0)
        return false;
    bool held = holdsLock(registry, pid, name);
    ::close(registry);
    return held;
}

}   // namespace

int simRegisterProcess(const char* name)
{
    if (!validName(name)) {
        fprintf(stderr, "a board process name is 1 to 32 letters, digits, '_', '-' or '.', not \"%s\"\n", name);
        return -1;
    }
    std::string dir = simHostPath(simProcessesPath);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    // The file is locked under a name that no scan takes for a process, then
    // renamed into place: a scan never meets it unlocked and removes it as
    // the file of an ended process. All of it inside the board's own
    // registry, never through a link.
    int registry = openRegistry();
    std::string file = entryName(getpid(), name);
    std::string unready = ".new-" + file;
    int fd = registry < 0
                 ? -1
                 : ::openat(registry, unready.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0 ||
        ::renameat(registry, unready.c_str(), registry, file.c_str()) != 0) {
        fprintf(stderr, "cannot register %s/%s as a board process: %s\n", dir.c_str(), file.c_str(), strerror(errno));
        if (fd >= 0) {
            ::unlinkat(registry, unready.c_str(), 0);
            ::close(fd);
        }
        if (registry >= 0)
            ::close(registry);
        return -1;
    }
    ::close(registry);
    ownNames.push_back(name);   // fd stays open for the life of the process
    return 0;
}

std::vector<SimProcess> simBoardProcesses()
{
    std::vector<SimProcess> found;
    int registry = openRegistry();
    DIR* d = registry < 0 ? nullptr : fdopendir(registry);
    if (!d) {
        if (registry >= 0)
            ::close(registry);
        return found;
    }
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '-' || pid <= 0 || !validName(end + 1))
            continue;
        std::string name = end + 1;
        if (holdsLock(dirfd(d), static_cast<int>(pid), name))
            found.push_back({static_cast<int>(pid), name});
        else if (pid != getpid())
            ::unlinkat(dirfd(d), e->d_name, 0);   // its process has ended, or it is no entry of ours
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const SimProcess& a, const SimProcess& b) { return a.pid < b.pid; });
    return found;
}

bool simSignalBoardProcess(const SimProcess& p, int sig)
{
    if (p.pid == getpid())
        return false;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    if (pidfd >= 0) {
        bool ok = holdsLock(p.pid, p.name) && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
        ::close(pidfd);
        return ok;
    }
    if (errno != ENOSYS)
        return false;
#endif
    return holdsLock(p.pid, p.name) && ::kill(p.pid, sig) == 0;
}

void simReboot()
{
    fflush(nullptr);
    std::string self = ownNames.empty() ? "-" : ownNames.front();
    std::string row = "reboot RB_AUTOBOOT pid " + std::to_string(getpid()) + " " + self;
    if (simAppendLine(simHostPath(simRebootsPath), row, {.sync = true}) != 0)
        perror("boardsim: reboot record");
    for (const SimProcess& p : simBoardProcesses())
        simSignalBoardProcess(p, SIGKILL);
    fprintf(stderr, "board %s restarts (RB_AUTOBOOT), recorded in %s%s\n", simBoardRoot().c_str(),
            simBoardRoot().c_str(), simRebootsPath);
    ::_exit(0);
}

int simRunStandIn(const char* name)
{
    if (simRegisterProcess(name) != 0)
        return 1;
    printf("%s: stand-in on board %s, pid %d\n", name, simBoardRoot().c_str(), static_cast<int>(getpid()));
    fflush(stdout);
    for (;;)
        pause();
}
