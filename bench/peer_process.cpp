/*
 * Starts the programs of the comparison and reads from the kernel what they cost. A PeerChild made
 * by peerChild goes to peerSpawn, which fills in its process. peerSampleProcess then takes
 * readings of a pid, and peerFigures and peerSettled turn pairs of readings into rates. A failed
 * reading is -1 and leaves the figures that need it at -1, so it cannot pass for a cost of zero.
 */
#include "bench/peer_process.h"

#include "bench/peer_run.h"
#include "board/sim/board_files.h"
#include "boardsim/units/realtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Written by the signal handler and polled by ordinary code, hence volatile sig_atomic_t.
volatile sig_atomic_t peerInterrupted = 0;

namespace {

void onInterrupt(int) { peerInterrupted = 1; }

}   // namespace

void peerCatchInterrupt()
{
    // The zeroed flags leave out SA_RESTART, so a blocking read or write returns with EINTR and
    // its caller can look at peerInterrupted.
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A pipeline that ended leaves a pipe without a reader: a failed write, not a dead driver.
    signal(SIGPIPE, SIG_IGN);
}

PeerChild peerChild(const std::string& name, const std::string& log)
{
    PeerChild c;
    c.process.name = name;
    c.log = log;
    return c;
}

bool peerSpawn(PeerChild* c, const std::vector<std::string>& argv, int fd3, const std::string& netns, int priority)
{
    // These pointers borrow the strings of `argv`, which outlive the call. execvp needs the null
    // pointer at the end.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The unit helpers have sent the output to the log and closed it, so
    // descriptor 3 is free for fd3 whatever number the log had.
    std::string program = "peer_bench: cannot start the " + c->process.name;
    return simUnitSpawn(program.c_str(), &c->process, netns, c->log, [&]() -> int {
        // An ignored signal stays ignored across exec, so the driver's SIG_IGN would otherwise
        // pass to the program.
        signal(SIGPIPE, SIG_DFL);
        // Refused priority leaves the program at normal priority, as the demo's units.
        if (priority > 0)
            simRealtimeEnter(priority);
        // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal. An
        // fd3 that is already 3 therefore has its flag cleared by fcntl, or exec would close it.
        if (fd3 >= 0 && (fd3 == 3 ? fcntl(3, F_SETFD, 0) : dup2(fd3, 3)) < 0)
            return 126;
        int in = open("/dev/null", O_RDONLY);
        if (in < 0)
            return 126;
        dup2(in, 0);
        close(in);
        // Returns only on failure; the message below then lands in the child's log.
        execvp(args[0], args.data());
        fprintf(stderr, "cannot run %s: %s\n", args[0], strerror(errno));
        return 127;
    });
}

std::string peerLogTail(const PeerChild& c, size_t lines)
{
    std::string all = simReadFile(c.log);
    // Walks back one newline per line wanted, not counting a final one. For "a\nb\nc\n" and 2
    // lines, start goes 5, 3, 1, then steps past the newline to 2, giving "b\nc\n".
    size_t start = all.size();
    if (start > 0 && all[start - 1] == '\n')
        --start;
    for (size_t n = 0; n < lines && start > 0; ++n) {
        size_t lineEnd = all.rfind('\n', start - 1);
        start = lineEnd == std::string::npos ? 0 : lineEnd;
    }
    if (start > 0 || (!all.empty() && all[0] == '\n'))
        ++start;
    // With `lines` 0 and no final newline, start is one past the end; min keeps substr from
    // throwing.
    return "---- " + c.process.name + " (" + c.log + ")\n" + all.substr(std::min(start, all.size()));
}

double peerCpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec ts;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long long peerContextSwitches(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = pid > 0 ? opendir(tasks.c_str()) : nullptr;
    if (!d)
        return -1;
    long long total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread can end between the directory read and this open; it is skipped.
        FILE* f = fopen((tasks + "/" + e->d_name + "/status").c_str(), "r");
        if (!f)
            continue;
        char line[256];
        long long n = 0;
        // sscanf matches from the start of the line, so a "nonvoluntary" line cannot match the
        // first pattern and is added once.
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                total += n;
        fclose(f);
    }
    closedir(d);
    return total;
}

void peerSettled(PeerProcessFigures* f, const PeerProcessSample& mid, const PeerProcessSample& end)
{
    // A negative mid.at means no middle reading was taken; the second test avoids dividing by zero
    // or a negative time.
    if (mid.at < 0 || end.at <= mid.at)
        return;
    // From 1.2 CPU seconds at 10 s to 2.2 at 60 s gives 1.0 / 50 = 0.02.
    if (mid.cpu >= 0 && end.cpu >= 0)
        f->cpuSettled = (end.cpu - mid.cpu) / (end.at - mid.at);
    if (mid.switches >= 0 && end.switches >= 0)
        f->wakeupsSettled = static_cast<double>(end.switches - mid.switches) / (end.at - mid.at);
}

double peerNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

long long peakResidentKb(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %lld kB", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

long long fileBytes(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Every file the process maps executable, each once.
long long codeBytesMapped(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (!f)
        return -1;
    std::set<std::string> files;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        char perms[8] = "";
        int pathAt = 0;
        // Skips address, offset, device and inode, keeping the permissions ("r-xp" has its x at
        // index 2). %n records where the path starts and is not counted in the result, so 1 is a
        // full match. Taking the rest of the line keeps spaces inside a path.
        if (sscanf(line, "%*s %7s %*s %*s %*s %n", perms, &pathAt) < 1 || perms[2] != 'x' || pathAt <= 0)
            continue;
        std::string path = line + pathAt;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        // Drops mappings without a file, such as [vdso]. The set holds a library mapped in several
        // pieces once.
        if (!path.empty() && path[0] == '/')
            files.insert(path);
    }
    fclose(f);
    long long total = 0;
    // A file that cannot be read with stat gives -1, raised to 0 here so it does not lower the
    // total.
    for (const std::string& p : files)
        total += std::max(fileBytes(p), 0LL);
    return total;
}

}   // namespace

PeerProcessSample peerSampleProcess(int pid)
{
    // Braces evaluate left to right: the time is taken right before the counters, and the slower
    // /proc reads below come after both.
    PeerProcessSample s{peerNow(), peerCpuSeconds(pid), peerContextSwitches(pid)};
    if (pid > 0) {
        s.peakRssKb = peakResidentKb(pid);
        // stat follows the exe link, so this is the size of the program itself.
        s.exeBytes = fileBytes("/proc/" + std::to_string(pid) + "/exe");
        s.codeBytes = codeBytesMapped(pid);
    }
    return s;
}

PeerProcessFigures peerFigures(const PeerProcessSample& start, const PeerProcessSample& end, double audioSeconds)
{
    PeerProcessFigures f;
    // CPU is per second of audio, while wake-ups below are per second of clock time. With 0.5 CPU
    // seconds at the start, 1.5 at the end and 10 seconds of audio, cpu is 0.1 and cpuWhole 0.15.
    if (start.cpu >= 0 && end.cpu >= 0)
        f.cpu = (end.cpu - start.cpu) / audioSeconds;
    if (end.cpu >= 0)
        f.cpuWhole = end.cpu / audioSeconds;
    if (start.switches >= 0 && end.switches >= 0 && end.at > start.at)
        f.wakeups = static_cast<double>(end.switches - start.switches) / (end.at - start.at);
    f.peakRssKb = end.peakRssKb;
    f.exeBytes = end.exeBytes;
    f.codeBytes = end.codeBytes;
    return f;
}
